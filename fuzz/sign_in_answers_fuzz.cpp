// The sign-in API client's reading of the server's answers: the first line
// names the request, the next line is the server's answer to it.
#include <functional>
#include <map>

#include "account/testing/worker_auth_testing.h"
#include "account/worker_auth_api_client.h"
#include "fuzz_async.h"
#include "scripted_input.h"

namespace {

using namespace orvane::account;
using orvane::FakeLoop;
using orvane::Future;
using orvane::fuzz::require;
using orvane::fuzz::succeeded;

// One instance serves the whole process, so the client and checkSession's encode and decode work
// with the same configuration.
const WorkerAuthConfiguration& configuration() {
  static const WorkerAuthConfiguration configuration("https://api.example.com");
  return configuration;
}

// Every failure is an AccountAuthException, apart from the range checks of
// the configuration and challenge answers, which fail with their format error.
template <typename T>
bool answered(FakeLoop& loop, const Future<T>& call) {
  return succeeded<AccountAuthException, WorkerAuthSessionFormatException>(loop, call);
}

// A session the server issued is stored as it is and must read back so.
void checkSession(FakeLoop& loop, const Future<WorkerAuthSession>& call) {
  // A call that failed in an accepted way has no value, so each checker that reads a result asks
  // answered first and calls get only after success.
  if (!answered(loop, call)) return;
  const WorkerAuthSession session = call.get();
  require(WorkerAuthSession::decode(session.encode(configuration()), configuration()) == session);
}

void checkConfiguration(FakeLoop& loop, const Future<WorkerAuthServerConfiguration>& call) {
  if (!answered(loop, call)) return;
  const WorkerAuthServerConfiguration answer = call.get();
  const bool email = answer.methods.contains(AccountAuthMethod::emailOtp);
  // The three settings of the emailed code stand or fall with emailOtp: all present when the
  // methods include it, all absent when they do not. An answer without emailOtp that still yields
  // a code length fails here.
  require(answer.codeLength.has_value() == email && answer.expiresInSeconds.has_value() == email &&
          answer.resendAfterSeconds.has_value() == email);
}

void checkEmailChallenge(FakeLoop& loop, const Future<EmailChallengeResult>& call) {
  if (!answered(loop, call)) return;
  const EmailChallengeResult answer = call.get();
  // Resending may open at the very moment of expiry, but expiry must lie strictly after the
  // server's time: with a server time of 100, an expiry of 100 fails and one of 101 passes.
  require(answer.challenge.resendAt <= answer.challenge.expiresAt && answer.challenge.expiresAt > answer.serverTime);
}

// The web flag says whether the challenge must carry an authorization URL, and the comparison
// holds both ways: appleWebChallenge passes true and fails without one, providerChallenge passes
// false and fails with one.
void checkProviderChallenge(FakeLoop& loop, const Future<WorkerProviderChallenge>& call, bool web) {
  if (!answered(loop, call)) return;
  const WorkerProviderChallenge answer = call.get();
  require(answer.expiresAt > answer.serverTime && answer.authorizationUrl.has_value() == web);
}

// There is no value to inspect, so the result of answered is dropped; what remains checked is how
// the call ends.
void checkDone(FakeLoop& loop, const Future<void>& call) { answered(loop, call); }

const std::string kToken43(43, 'T');
const std::string kChallengeId = "0b6f1b4e-2c1a-4c55-9a0e-3f1d2b7c8a90";

using Request = std::function<void(FakeLoop&, WorkerAuthApiClient&)>;

// Each key is a first line that an input may hold, and its entry pairs one client call with the
// checker for that call's result. The arguments are constants, so only the answers vary between
// inputs. The entries capture nothing and get the loop and client of the current run, which lets
// the map be built once and reused.
const std::map<std::string, Request, std::less<>>& requests() {
  static const std::map<std::string, Request, std::less<>> requests{
      {"configuration", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkConfiguration(loop, client.getConfiguration());
       }},
      {"refresh", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkSession(loop, client.refreshSession("refresh-token", "request-id-1"));
       }},
      {"emailChallenge", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkEmailChallenge(loop, client.createEmailChallenge(std::nullopt, "ada@example.com", std::nullopt,
                                                               AccountAuthPurpose::signIn, "request-id-1"));
       }},
      {"emailVerify", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkSession(loop, client.verifyEmailChallenge(std::nullopt, "challenge-1", "123456"));
       }},
      {"providerChallenge", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkProviderChallenge(loop,
                                client.createProviderChallenge(std::nullopt, std::nullopt, AccountAuthMethod::google,
                                                               AccountAuthPurpose::signIn, "request-id-1",
                                                               std::nullopt),
                                false);
       }},
      {"googleExchange", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkSession(loop, client.exchangeGoogleCredential(std::nullopt, "challenge-1", "id-token"));
       }},
      {"appleExchange", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkSession(loop, client.exchangeAppleCredential(std::nullopt, "code", "challenge-1", "identity-token"));
       }},
      {"appleWebChallenge", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkProviderChallenge(loop,
                                client.createAppleWebChallenge(std::nullopt, kToken43, std::nullopt,
                                                               AccountAuthPurpose::signIn, "request-id-1"),
                                true);
       }},
      {"appleWebExchange", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkSession(loop, client.exchangeAppleWebCredential(std::nullopt, kChallengeId, kToken43, kToken43, kToken43));
       }},
      {"appleWebCancel", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkDone(loop, client.cancelAppleWebChallenge(kChallengeId));
       }},
      {"signOut", [](FakeLoop& loop, WorkerAuthApiClient& client) {
         checkDone(loop, client.deleteSession("access-token"));
       }},
  };
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto script = orvane::fuzz::scriptOf(data, size);
  const auto request = requests().find(script.call);
  // Lines that do not parse are left out rather than ending the run: "200 {}" becomes status 200
  // with body "{}", while "20 {}" is dropped because its space comes before a three-digit status.
  const auto answers = orvane::fuzz::httpAnswersOf(script.answers);
  // An unknown request name, or a script without one usable answer, leaves nothing to exercise, so
  // the run ends before a loop and client are built.
  if (request == requests().end() || answers.empty()) {
    return 0;
  }
  orvane::fuzz::FuzzLoop loop;
  auto transport = std::make_shared<testing::ScriptedTransport>();
  // The answers are queued in script order before the request starts. Only status and body are
  // handed over, so the reason, length and cut options must parse but change nothing here. The
  // body is a view into the script's line and is copied into a string of its own.
  for (const auto& answer : answers) transport->answer(answer.status, std::string(answer.body));
  WorkerAuthApiClient client(configuration(), std::make_shared<testing::RecordingSigner>(), transport);
  // The loop is declared before the client and so outlives it. Loop, transport and client are new
  // in each run, so no answer is left over for the next input.
  request->second(*loop, client);
  return 0;
}
