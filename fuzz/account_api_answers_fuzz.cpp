// The account API client's reading of the server's answers: the first line
// names the request, each further line answers the next request it makes
// (a device listing makes one per page).
#include <deque>
#include <functional>
#include <map>

#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "fuzz_async.h"
#include "platform/http_types.h"
#include "scripted_input.h"

namespace {

using namespace orvane::account_api;
using orvane::Bytes;
using orvane::FakeLoop;
using orvane::Future;
using orvane::fuzz::HttpAnswer;
using orvane::fuzz::require;
using orvane::fuzz::succeeded;
using orvane::session::DeviceIdentity;

// Gives each request the next answer as the HTTP transport would: its
// reason phrase and declared length, and a body read within the client's
// limit that ends where the connection closes. A declared length cuts the
// body there, and a connection that closes short of it fails the read; a
// request with no answer left finds the connection closed.
class ScriptedAccountApi final : public AccountApiTransport {
 public:
  explicit ScriptedAccountApi(std::vector<HttpAnswer> answers) : answers_(answers.begin(), answers.end()) {}

  Future<AccountApiTransportResponse> send(AccountApiTransportRequest) override {
    if (answers_.empty()) {
      return orvane::makeFailedFuture<AccountApiTransportResponse>(
          std::make_exception_ptr(orvane::SocketException("Connection closed")));
    }
    const HttpAnswer answer = std::move(answers_.front());
    answers_.pop_front();
    const std::string_view sent = std::string_view(answer.body).substr(0, answer.cutAt.value_or(answer.body.size()));
    auto body = std::make_shared<Bytes>(sent.begin(), sent.end());
    const auto declared = answer.declaredLength;
    AccountApiTransportResponse response;
    response.statusCode = answer.status;
    response.reasonPhrase = answer.reason;
    response.contentLength = declared ? static_cast<std::int64_t>(*declared) : -1;
    response.readBody = [body, declared](std::size_t maxBytes) {
      if (declared && *declared < body->size()) body->resize(*declared);
      if ((declared && *declared > maxBytes) || body->size() > maxBytes) {
        return orvane::makeFailedFuture<Bytes>(std::make_exception_ptr(
            orvane::platform::HttpBodyTooLargeException("The answer is too large", maxBytes)));
      }
      if (declared && *declared > body->size()) {
        return orvane::makeFailedFuture<Bytes>(
            std::make_exception_ptr(orvane::SocketException("The connection closed inside the body")));
      }
      return orvane::makeReadyFuture(*body);
    };
    return orvane::makeReadyFuture(std::move(response));
  }
  void close() override {}

 private:
  std::deque<HttpAnswer> answers_;
};

// The identity of a fixed seed, so that seed answers can carry its
// fingerprint.
const DeviceIdentity& hostIdentity() {
  static const DeviceIdentity identity = [] {
    FakeLoop loop;
    return loop.resultOf(DeviceIdentity::fromEncodedPrivateKey("ed25519-v1:" + std::string(43, 'A')));
  }();
  return identity;
}

const std::string kHostId = "host-device-1";
const std::string kDisplayName = "Ada's Mac";
const std::string kCode(43, 'C');
const std::string kSecret(43, 'S');
const std::string kRequestId(43, 'R');

template <typename T>
bool answered(FakeLoop& loop, const Future<T>& call) {
  return succeeded<AccountApiException>(loop, call);
}

void settle(FakeLoop& loop, const Future<AccountDevice>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<Account>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<AccountDeletionStatus>& call) { answered(loop, call); }
void settle(FakeLoop& loop, const Future<AccountDeletionResult>& call) { answered(loop, call); }

void settle(FakeLoop& loop, const Future<std::vector<AccountDevice>>& call) {
  if (!answered(loop, call)) return;
  require(call.get().size() <= AccountApiClient::kMaxDevicePages * AccountApiClient::kDevicePageLimit);
}

void settle(FakeLoop& loop, const Future<DeviceEnrollmentSnapshot>& call) {
  if (!answered(loop, call)) return;
  require(validEnrollmentToken(call.get().publicKeyFingerprint));
}

// A redeemed session is stored as it is and must read back so; its format
// errors pass unconverted.
void settle(FakeLoop& loop, const Future<orvane::account::WorkerAuthSession>& call) {
  if (!succeeded<AccountApiException, orvane::account::WorkerAuthSessionFormatException>(loop, call)) return;
  const auto session = call.get();
  static const orvane::account::WorkerAuthConfiguration configuration("https://api.example.com");
  require(orvane::account::WorkerAuthSession::decode(session.encode(configuration), configuration) == session);
}

using Request = std::function<void(FakeLoop&, AccountApiClient&)>;

const std::map<std::string, Request, std::less<>>& requests() {
  static const std::map<std::string, Request, std::less<>> requests{
      {"bootstrap", [](FakeLoop& loop, AccountApiClient& client) { settle(loop, client.bootstrapAccount()); }},
      {"register", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.registerDevice(kHostId, kDisplayName, hostIdentity()));
       }},
      {"devices", [](FakeLoop& loop, AccountApiClient& client) { settle(loop, client.listDevices()); }},
      {"revoke", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.revokeDevice(hostIdentity(), kHostId, "phone-device-1"));
       }},
      {"signOut", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.signOutCurrentDevice(kHostId, hostIdentity()));
       }},
      {"remoteAccess", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.setHostRemoteAccess(true, false, kHostId, hostIdentity()));
       }},
      {"deletionStatus", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.getAccountDeletionStatus(hostIdentity(), kHostId));
       }},
      {"deleteAccount", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.deleteAccount(hostIdentity(), kHostId));
       }},
      {"enrollmentCreate", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.createDeviceEnrollment(kCode, kHostId, kDisplayName, hostIdentity(), kSecret, kRequestId));
       }},
      {"enrollmentStatus", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.deviceEnrollmentStatus(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentCancel", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.cancelDeviceEnrollment(kCode, kHostId, hostIdentity()));
       }},
      {"enrollmentRedeem", [](FakeLoop& loop, AccountApiClient& client) {
         settle(loop, client.redeemDeviceEnrollment(kCode, kHostId, hostIdentity(), kSecret, kRequestId));
       }},
  };
  return requests;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto script = orvane::fuzz::scriptOf(data, size);
  const auto request = requests().find(script.call);
  if (request == requests().end()) {
    return 0;
  }
  hostIdentity();
  orvane::fuzz::FuzzLoop loop;
  AccountApiClient client(
      "https://api.example.com", [](bool) { return orvane::makeReadyFuture(std::string("access-token")); },
      std::make_shared<ScriptedAccountApi>(orvane::fuzz::httpAnswersOf(script.answers)));
  request->second(*loop, client);
  return 0;
}
