/*
 * Turns each sign-in call into a request plan, sends it as JSON over the injected transport and
 * checks the answer field by field before the caller sees it. A public method fills in the plan
 * and hands it to a small coroutine for its answer type; that coroutine awaits requestJson, which
 * signs, sends and parses, and then checks the resulting map. A failure inside requestJson passes
 * through classify, which adds stage, kind, status and timing. The field checks run after that
 * point, so their errors carry no such diagnostic. Configuration, signer and transport sit behind
 * a shared pointer, which lets a request outlast the client.
 */
#include "account/worker_auth_api_client.h"

#include <algorithm>
#include <regex>

#include "account/apple_web_authorization_url.h"
#include "account/request_ids.h"
#include "core/percent_encoding.h"
#include "account/worker_auth_server_error.h"
#include "core/async/timeout.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/http_types.h"

namespace orvane::account {

namespace {

using Shared = WorkerAuthApiClient::Shared;
using Plan = WorkerAuthApiClient::RequestPlan;
using Op = AccountAuthOperation;
using Code = AccountAuthErrorCode;

// Reported in diagnostics as the time budget. It repeats WorkerAuthApiClient::kRequestLimit in
// milliseconds, so the two must change together or the diagnostic will state a limit that was not
// applied.
constexpr std::int64_t kRequestBudgetMs = 30000;

// The detail lands between a fixed opening and a full stop: "response size" gives "The account
// server response is invalid: response size." The code is sessionCorrupt, which classify maps to
// invalidResponse when the status was an accepted one.
AccountAuthException detailError(Op operation, const std::string& detail, std::exception_ptr cause = nullptr) {
  return AccountAuthException(Code::sessionCorrupt, operation,
                              "The account server response is invalid: " + detail + ".", std::nullopt,
                              std::move(cause));
}

// The patterns are compiled once: compiling one costs far more than
// matching the short texts they check.
const std::regex kTimestampPattern("[0-9]{13}");
// The length is exact, because matches() compares the whole text: 21 or 23 characters fail.
const std::regex kNoncePattern("[A-Za-z0-9_-]{22}");
const std::regex kSignaturePattern("[A-Za-z0-9_-]{86}");
// Applied to the caller's verifier in exchangeAppleWebCredential before anything is sent; both
// ends of the length range are accepted.
const std::regex kExchangeVerifierPattern("[A-Za-z0-9._~-]{43,128}");

// regex_match must consume the whole text, so a 13-digit timestamp followed by one more character
// fails. A search would let it through.
bool matches(std::string_view text, const std::regex& pattern) {
  return std::regex_match(text.begin(), text.end(), pattern);
}

// Checks what the injected signer returned before it goes on the wire. The key header must equal
// the key placed in the body, and the other three must have the expected shape; the signature
// itself is not verified here.
void validateSignatureHeaders(const SignatureHeaders& headers, const std::string& publicKey) {
  auto value = [&headers](std::string_view name) -> std::string {
    // Header names are compared in lower case, so the signer may use any capitalisation. The first
    // match wins if a name is repeated.
    for (const auto& [key, v] : headers) {
      if (asciiLower(key) == name) return v;
    }
    // A missing header reads as empty text, which none of the three patterns can match.
    return "";
  };
  const bool valid = value("x-pellidor-public-key") == publicKey &&
                     matches(value("x-pellidor-timestamp"), kTimestampPattern) &&
                     matches(value("x-pellidor-nonce"), kNoncePattern) &&
                     matches(value("x-pellidor-signature"), kSignaturePattern);
  // Reported under initialize whatever request was being signed, since the fault lies in the
  // installed signer and not in that operation.
  if (!valid) {
    throw AccountAuthException(Code::invalidConfiguration, Op::initialize,
                               "The installed device request signer is invalid.");
  }
}

// Reads the clock of the current loop, the same one that supplied the start time in requestJson,
// and drops fractions of a millisecond.
std::int64_t elapsedMs(TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - start).count();
}

// Turns any failure of one request into the exception passed on, with the
// request's diagnostic attached.
AccountAuthException classify(std::exception_ptr failure, const Plan& plan, AccountAuthRequestStage stage,
                              std::optional<int> status, TimePoint start) {
  // True once an answer has arrived with a status the plan does not accept, such as 400 against
  // {200}. With no status yet, as when signing or sending fails, this is false.
  const bool refused =
      status && std::find(plan.acceptedStatuses.begin(), plan.acceptedStatuses.end(), *status) ==
                    plan.acceptedStatuses.end();
  // Stays unknown for an AccountAuthException that is neither a refused status nor sessionCorrupt,
  // for example a rejected signer.
  AccountAuthFailureKind kind = AccountAuthFailureKind::unknown;
  std::optional<AccountAuthException> passed;
  try {
    // Rethrowing is how the stored exception gets sorted by type. Timeouts, socket and TLS
    // failures all become networkUnavailable, and the diagnostic's kind keeps them apart.
    std::rethrow_exception(failure);
  } catch (const TimeoutException&) {
    kind = AccountAuthFailureKind::timeout;
    passed.emplace(Code::networkUnavailable, plan.operation, std::nullopt, std::nullopt, failure);
  } catch (const SocketException&) {
    kind = AccountAuthFailureKind::socket;
    passed.emplace(Code::networkUnavailable, plan.operation, std::nullopt, std::nullopt, failure);
  } catch (const HandshakeException&) {
    kind = AccountAuthFailureKind::tls;
    passed.emplace(Code::networkUnavailable, plan.operation, std::nullopt, std::nullopt, failure);
  } catch (const AccountAuthException& error) {
    // The refused status is tested before the code, so an error built from a refused answer counts
    // as http even when its code is sessionCorrupt.
    if (refused) {
      kind = AccountAuthFailureKind::http;
    } else if (error.code() == Code::sessionCorrupt) {
      kind = AccountAuthFailureKind::invalidResponse;
    }
    // The exception keeps its own code and message; at most a diagnostic is added below.
    passed.emplace(error);
  } catch (const WorkerAuthSessionFormatException& error) {
    kind = refused ? AccountAuthFailureKind::http : AccountAuthFailureKind::invalidResponse;
    passed.emplace(detailError(plan.operation, error.message(), failure));
  } catch (...) {
    kind = refused ? AccountAuthFailureKind::http : AccountAuthFailureKind::unknown;
    passed.emplace(Code::unknown, plan.operation, std::nullopt, std::nullopt, failure);
  }
  // A diagnostic that is already attached was made closer to the failure and is kept. Otherwise
  // the one built here records how far the request got.
  if (passed->diagnostic()) return *passed;
  return passed->withDiagnostic(AccountAuthRequestDiagnostic{
      plan.operation, stage, kind, elapsedMs(start), kRequestBudgetMs, status});
}

// Runs one plan from start to finish and returns the answer's top-level object. Both parameters
// are taken by value because the coroutine goes on using them after its caller has returned. The
// stage variable is moved forward just before each phase, so that classify can tell where a
// failure happened; a new step must keep that order.
Task<ValueMap> requestJson(std::shared_ptr<Shared> shared, Plan plan) {
  const TimePoint start = Loop::current().now();
  AccountAuthRequestStage stage = AccountAuthRequestStage::prepare;
  std::optional<int> status;
  std::exception_ptr failure;
  try {
    WorkerAuthHttpRequest request;
    request.method = plan.method;
    request.address = shared->configuration.resolve(plan.path);
    request.headers.emplace_back("accept", "application/json");
    // Depends on plan.body, while signing below writes a JSON body in either case. A signed plan
    // therefore supplies at least an empty map, as deleteSession does, so that the content type is
    // sent too.
    if (plan.body) request.headers.emplace_back("content-type", "application/json; charset=utf-8");
    if (plan.accessToken) request.headers.emplace_back("authorization", "Bearer " + *plan.accessToken);
    if (plan.signedRequest) {
      stage = AccountAuthRequestStage::sign;
      // The identity is loaded anew for each signed request. Loading and signing lie outside the
      // time limit applied to the transport, yet they count in the elapsed time, which can thus
      // exceed the reported budget.
      const AccountRequestSigningIdentity identity = co_await shared->signer->loadIdentity();
      ValueMap body = plan.body.value_or(ValueMap{});
      // Must come before serialisation: the signature covers the finished body, so a key added
      // later would be neither sent nor signed.
      body.set("devicePublicKey", identity.devicePublicKey());
      // Serialised once, and the same text is both signed and sent. Serialising again for sending
      // could produce different bytes and spoil the signature.
      request.body = toJson(Value(std::move(body)));
      // The signature covers the path without its query: "/a?b=1" is signed as "/a". When there is
      // no question mark, find returns npos and substr keeps the whole path.
      const std::string path = plan.path.substr(0, plan.path.find('?'));
      const SignatureHeaders signature = co_await identity.sign(request.body, plan.method, path);
      // Checked before the headers are attached, so a faulty signer ends the request without any
      // network traffic.
      validateSignatureHeaders(signature, identity.devicePublicKey());
      for (const auto& header : signature) request.headers.push_back(header);
    }
    stage = AccountAuthRequestStage::transport;
    const WorkerAuthHttpResponse response =
        co_await timeout(shared->transport->send(std::move(request)), WorkerAuthApiClient::kRequestLimit,
                         "The account server did not answer in time");
    stage = AccountAuthRequestStage::response;
    // Recorded before the first check of the answer, because classify needs it to tell a refused
    // request from a malformed answer.
    status = response.statusCode;
    // The status is judged before size and syntax, so a refusal is reported as the server's error
    // even if its body is empty or is not JSON.
    if (std::find(plan.acceptedStatuses.begin(), plan.acceptedStatuses.end(), response.statusCode) ==
        plan.acceptedStatuses.end()) {
      throw workerAuthServerError(response.statusCode, response.body, plan.operation);
    }
    // Lets a bodiless answer such as the 204 of deleteSession count as an empty object. It must
    // precede the size check, which rejects empty bodies.
    if (response.body.empty() && plan.emptyAnswerAllowed) co_return ValueMap{};
    // The cap is inclusive: a body of exactly kMaxWorkerAuthResponseBytes is still parsed. The
    // check comes before parsing, so an oversized body costs no parsing work.
    if (response.body.empty() || response.body.size() > kMaxWorkerAuthResponseBytes) {
      throw detailError(plan.operation, "response size");
    }
    const std::string_view text(reinterpret_cast<const char*>(response.body.data()), response.body.size());
    Value parsed;
    try {
      // Thrown as a FormatException so that bad encoding and bad syntax share the handler below
      // and give the same "response JSON" error.
      if (!isValidUtf8(text)) throw FormatException("The answer is not valid UTF-8");
      parsed = parseJson(text);
    } catch (const FormatException&) {
      throw detailError(plan.operation, "response JSON", std::current_exception());
    }
    // The readers look fields up by name, so a top-level array, number or null stops here.
    if (!parsed.isMap()) throw detailError(plan.operation, "response object");
    co_return std::move(parsed.asMap());
  } catch (...) {
    // The exception is stored so that classify can sort it after this handler has ended; the local
    // stage and status still hold their values at the point of failure.
    failure = std::current_exception();
  }
  throw classify(failure, plan, stage, status, start);
}

// Session answers: a format error becomes sessionCorrupt without a request
// diagnostic.
WorkerAuthSession readSession(const ValueMap& answer, Op operation, bool allowExpiredAccess) {
  try {
    return WorkerAuthSession::fromEnvelope(answer, allowExpiredAccess);
  } catch (const WorkerAuthSessionFormatException& error) {
    throw detailError(operation, error.message(), std::current_exception());
  }
}

// Shared by the calls that end in a session. The operation is copied out before the plan is moved
// away, because readSession needs it for its error after the request has finished.
Task<WorkerAuthSession> sessionRequest(std::shared_ptr<Shared> shared, Plan plan, bool allowExpiredAccess) {
  const Op operation = plan.operation;
  const ValueMap answer = co_await requestJson(std::move(shared), std::move(plan));
  co_return readSession(answer, operation, allowExpiredAccess);
}

// Both limits are inclusive, and the range test comes before the narrowing to int, so callers must
// pass limits that fit an int. The exception carries just the field name.
int boundedInteger(const ValueMap& object, const std::string& key, std::int64_t min, std::int64_t max) {
  const std::int64_t* value = object.get(key).ifInt();
  if (!value || *value < min || *value > max) throw WorkerAuthSessionFormatException(key);
  return static_cast<int>(*value);
}

// Reads the server's sign-in settings strictly: "methods" is required, "emailOtp" is the one other
// key allowed, and an unexpected key rejects the whole answer.
WorkerAuthServerConfiguration readConfiguration(const ValueMap& answer) {
  const Op op = Op::initialize;
  const bool keysOk = answer.contains("methods") && std::all_of(answer.begin(), answer.end(), [](const auto& entry) {
                        return entry.first == "methods" || entry.first == "emailOtp";
                      });
  if (!keysOk) throw detailError(op, "config fields");
  const ValueList* list = answer.get("methods").ifList();
  // An empty list is accepted and yields a configuration with no methods; a fourth entry is
  // refused before any is read.
  if (!list || list->size() > 3) throw detailError(op, "methods");
  std::vector<AccountAuthMethod> methods;
  for (const Value& entry : *list) {
    const std::string* text = entry.ifString();
    const auto method = text ? tryParseAccountAuthMethod(*text) : std::nullopt;
    // An unknown name, a value that is not text or a repeated method rejects the whole list;
    // entries are not skipped.
    if (!method || std::find(methods.begin(), methods.end(), *method) != methods.end()) {
      throw detailError(op, "methods");
    }
    methods.push_back(*method);
  }
  WorkerAuthServerConfiguration configuration{AccountAuthMethodSet(methods), {}, {}, {}};
  // The code settings and the emailOtp method go together, which keeps the optional fields filled
  // exactly when the method is present.
  if (configuration.methods.contains(AccountAuthMethod::emailOtp)) {
    const ValueMap* email = answer.get("emailOtp").ifMap();
    if (!email || !hasExactKeys(*email, {"codeLength", "expiresInSeconds", "resendAfterSeconds"})) {
      throw detailError(op, "emailOtp");
    }
    configuration.codeLength = boundedInteger(*email, "codeLength", 4, 12);
    configuration.expiresInSeconds = boundedInteger(*email, "expiresInSeconds", 60, 3600);
    // The upper limit is the lifetime read on the line above, so the order matters. With
    // expiresInSeconds at 600, a resend delay of 600 passes and 601 fails.
    configuration.resendAfterSeconds = boundedInteger(*email, "resendAfterSeconds", 1, *configuration.expiresInSeconds);
  } else if (!answer.get("emailOtp").isNull()) {
    throw detailError(op, "emailOtp");
  }
  return configuration;
}

// Takes exactly five fields and judges the times against the server's own clock, so a wrong device
// clock cannot affect the result.
EmailChallengeResult readEmailChallenge(const ValueMap& answer) {
  if (!hasExactKeys(answer, {"challengeId", "maskedEmail", "serverTimeMs", "expiresAtMs", "resendAtMs"})) {
    throw detailError(Op::requestEmailOtp, "response fields");
  }
  EmailChallengeResult result;
  result.serverTime = readWireTime(answer, "serverTimeMs");
  result.challenge.expiresAt = readWireTime(answer, "expiresAtMs");
  result.challenge.resendAt = readWireTime(answer, "resendAtMs");
  // A resend time equal to the expiry is allowed, but the expiry must lie after the server time.
  // Server time 1, resend 60001 and expiry 600001 pass; an expiry of 1 would fail.
  if (result.challenge.resendAt > result.challenge.expiresAt || result.challenge.expiresAt <= result.serverTime) {
    throw detailError(Op::requestEmailOtp, "challenge lifetime");
  }
  result.challenge.challengeId = readBoundedText(answer, "challengeId", 255);
  result.challenge.maskedEmail = readBoundedText(answer, "maskedEmail", 512);
  return result;
}

// The caller states which flow it asked for, and the answer must have that flow's exact fields: a
// native answer carrying "flow", or a web answer lacking it, is refused.
WorkerProviderChallenge readProviderChallenge(const ValueMap& answer, bool web, const std::string& baseUri) {
  const Op op = Op::authenticateWithProvider;
  const bool keysOk =
      web ? hasExactKeys(answer, {"challengeId", "serverTimeMs", "nonce", "state", "expiresAtMs", "flow",
                                  "authorizationUrl"})
          : hasExactKeys(answer, {"challengeId", "serverTimeMs", "nonce", "state", "expiresAtMs"});
  if (!keysOk) throw detailError(op, "response fields");
  WorkerProviderChallenge challenge;
  challenge.serverTime = readWireTime(answer, "serverTimeMs");
  challenge.expiresAt = readWireTime(answer, "expiresAtMs");
  const std::int64_t lifetime = challenge.expiresAt - challenge.serverTime;
  // The lifetime must be positive and at most one hour. The web flow narrows this to ten minutes
  // below, so 601000 - 1000 = 600000 ms is just accepted there.
  if (lifetime <= 0 || lifetime > 3600 * 1000) throw detailError(op, "challenge lifetime");
  if (web) {
    const std::string* address = answer.get("authorizationUrl").ifString();
    const std::string* flow = answer.get("flow").ifString();
    const std::string* id = answer.get("challengeId").ifString();
    const std::string* state = answer.get("state").ifString();
    // The pointers are tested before they are dereferenced, so the order of these terms matters.
    // Identifier and state have tighter limits here than in the general reads further down, and
    // the address is checked against both of them and the configured base URI.
    const bool valid = address && flow && *flow == "web" && lifetime <= 600 * 1000 && id && !id->empty() &&
                       utf16Length(*id) <= 36 && state && !state->empty() && utf16Length(*state) <= 43 &&
                       validAppleWebAuthorizationUrl(*address, *id, baseUri, *state);
    if (!valid) throw detailError(op, "web challenge");
    challenge.authorizationUrl = *address;
  }
  challenge.challengeId = readBoundedText(answer, "challengeId", 255);
  challenge.nonce = readBoundedText(answer, "nonce", 1024);
  challenge.state = readBoundedText(answer, "state", 1024);
  return challenge;
}

// The base URI is copied first because shared is moved into requestJson on the next line and is
// null afterwards.
Task<WorkerProviderChallenge> providerChallengeRequest(std::shared_ptr<Shared> shared, Plan plan, bool web) {
  const std::string baseUri = shared->configuration.baseUri();
  const ValueMap answer = co_await requestJson(std::move(shared), std::move(plan));
  co_return readProviderChallenge(answer, web, baseUri);
}

Task<EmailChallengeResult> emailChallengeRequest(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await requestJson(std::move(shared), std::move(plan));
  co_return readEmailChallenge(answer);
}

Task<WorkerAuthServerConfiguration> configurationRequest(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await requestJson(std::move(shared), std::move(plan));
  co_return readConfiguration(answer);
}

Task<void> cancellationRequest(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await requestJson(std::move(shared), std::move(plan));
  const Value* cancelled = answer.find("cancelled");
  // The answer must be exactly {"cancelled":true}. A false value, a value of another type or any
  // further field counts as a failed cancellation.
  if (answer.size() != 1 || !cancelled || !(*cancelled == Value(true))) {
    throw detailError(Op::authenticateWithProvider, "web cancellation");
  }
}

// Awaits the request for its failures and drops the answer, so an accepted status is all that
// success requires.
Task<void> emptyRequest(std::shared_ptr<Shared> shared, Plan plan) {
  co_await requestJson(std::move(shared), std::move(plan));
}

bool webPreconditions(const Shared& shared) {
  return shared.configuration.platform() == "macos" && shared.configuration.baseUri().rfind("https://", 0) == 0;
}

// Trades a provider's proof for a session on the challenge.
Future<WorkerAuthSession> providerExchange(const std::shared_ptr<Shared>& shared, std::string path,
                                           std::optional<std::string> accessToken, std::string challengeId,
                                           std::initializer_list<ValueMap::Entry> proof) {
  // The proof list refers to a temporary array that lives until the caller's expression ends. It
  // is copied into the plan's body here, before the coroutine starts, so the coroutine does not
  // depend on that array.
  return sessionRequest(shared,
                        Plan{{200},
                             "POST",
                             Op::authenticateWithProvider,
                             std::move(path),
                             std::move(accessToken),
                             ValueMap{{"challengeId", std::move(challengeId)}, {"providerProof", ValueMap(proof)}},
                             true},
                        false);
}

}  // namespace

WorkerAuthApiClient::WorkerAuthApiClient(WorkerAuthConfiguration configuration,
                                         std::shared_ptr<AccountRequestSigner> signer,
                                         std::shared_ptr<WorkerAuthHttpTransport> transport)
    : shared_(std::make_shared<Shared>(Shared{std::move(configuration), std::move(signer), std::move(transport)})) {}

Future<WorkerAuthServerConfiguration> WorkerAuthApiClient::getConfiguration() {
  // Leaves out the token, the body and the signing flag, whose defaults make this a plain unsigned
  // GET.
  return configurationRequest(
      shared_, Plan{{200}, "GET", Op::initialize, "/v1/auth/config?platform=" + shared_->configuration.platform()});
}

Future<WorkerAuthSession> WorkerAuthApiClient::refreshSession(std::string refreshToken, std::string requestId) {
  // Sends the refresh token in the body and no bearer token. This is the one call that allows an
  // expired access token in the returned session.
  return sessionRequest(shared_,
                        Plan{{200},
                             "POST",
                             Op::getAccessToken,
                             "/v1/auth/session/refresh",
                             std::nullopt,
                             ValueMap{{"refreshToken", std::move(refreshToken)}, {"requestId", std::move(requestId)}},
                             true},
                        true);
}

Future<EmailChallengeResult> WorkerAuthApiClient::createEmailChallenge(std::optional<std::string> accessToken,
                                                                       std::string email,
                                                                       std::optional<std::string> expectedAccountId,
                                                                       AccountAuthPurpose purpose,
                                                                       std::string requestId) {
  ValueMap body{{"email", std::move(email)},
                {"requestId", std::move(requestId)},
                {"purpose", std::string(wireText(purpose))}};
  // The key is left out when there is no expected account; it is not sent as null.
  if (expectedAccountId) body.set("expectedAccountId", *expectedAccountId);
  return emailChallengeRequest(shared_, Plan{{200, 201, 202}, "POST", Op::requestEmailOtp, "/v1/auth/email/challenges",
                                             std::move(accessToken), std::move(body), true});
}

Future<WorkerAuthSession> WorkerAuthApiClient::verifyEmailChallenge(std::optional<std::string> accessToken,
                                                                    std::string challengeId, std::string code) {
  // The identifier is percent-encoded because it becomes one segment of the path: "c 1" turns into
  // "c%201", and a slash cannot add a segment. The encoded form is the one that is signed and
  // requested.
  return sessionRequest(shared_,
                        Plan{{200},
                             "POST",
                             Op::verifyEmailOtp,
                             "/v1/auth/email/challenges/" + encodeUriComponent(challengeId) + "/verify",
                             std::move(accessToken),
                             ValueMap{{"code", std::move(code)}},
                             true},
                        false);
}

Future<WorkerProviderChallenge> WorkerAuthApiClient::createProviderChallenge(
    std::optional<std::string> accessToken, std::optional<std::string> expectedAccountId, AccountAuthMethod method,
    AccountAuthPurpose purpose, std::string requestId, std::optional<std::string> exchangeCodeChallenge) {
  ValueMap body{{"provider", std::string(wireText(method))},
                {"purpose", std::string(wireText(purpose))},
                {"platform", shared_->configuration.platform()},
                {"requestId", std::move(requestId)}};
  // The presence of a code challenge selects the web flow. The flag decides both the extra body
  // fields and the fields expected in the answer, so the two cannot disagree.
  const bool web = exchangeCodeChallenge.has_value();
  if (web) {
    body.set("flow", "web");
    body.set("exchangeCodeChallenge", *exchangeCodeChallenge);
  }
  if (expectedAccountId) body.set("expectedAccountId", *expectedAccountId);
  return providerChallengeRequest(shared_,
                                  Plan{{200, 201}, "POST", Op::authenticateWithProvider, "/v1/auth/provider/challenges",
                                       std::move(accessToken), std::move(body), true},
                                  web);
}

Future<WorkerAuthSession> WorkerAuthApiClient::exchangeGoogleCredential(std::optional<std::string> accessToken,
                                                                        std::string challengeId, std::string idToken) {
  // The proof consists of the ID token alone; providerExchange puts it under "providerProof",
  // beside the challenge identifier.
  return providerExchange(shared_, "/v1/auth/google/exchange", std::move(accessToken), std::move(challengeId),
                          {{"idToken", std::move(idToken)}});
}

Future<WorkerAuthSession> WorkerAuthApiClient::exchangeAppleCredential(std::optional<std::string> accessToken,
                                                                       std::string authorizationCode,
                                                                       std::string challengeId,
                                                                       std::string identityToken) {
  // The native proof. exchangeAppleWebCredential posts to the same path, and there the names of
  // the proof fields differ.
  return providerExchange(shared_, "/v1/auth/apple/exchange", std::move(accessToken), std::move(challengeId),
                          {{"identityToken", std::move(identityToken)}, {"authorizationCode", std::move(authorizationCode)}});
}

Future<WorkerProviderChallenge> WorkerAuthApiClient::createAppleWebChallenge(
    std::optional<std::string> accessToken, std::string exchangeCodeChallenge,
    std::optional<std::string> expectedAccountId, AccountAuthPurpose purpose, std::string requestId) {
  // Unmet conditions come back as a failed future and not as a throw, so callers handle them like
  // any other failure. Nothing is sent, and the error has no diagnostic.
  if (!webPreconditions(*shared_) || !isTokenForm(exchangeCodeChallenge)) {
    return makeFailedFuture<WorkerProviderChallenge>(std::make_exception_ptr(
        AccountAuthException(Code::invalidConfiguration, Op::authenticateWithProvider)));
  }
  return createProviderChallenge(std::move(accessToken), std::move(expectedAccountId), AccountAuthMethod::apple,
                                 purpose, std::move(requestId), std::move(exchangeCodeChallenge));
}

Future<WorkerAuthSession> WorkerAuthApiClient::exchangeAppleWebCredential(std::optional<std::string> accessToken,
                                                                          std::string challengeId,
                                                                          std::string exchangeVerifier,
                                                                          std::string receipt, std::string state) {
  // A wrong platform, a base URI without https and a malformed identifier all give this same
  // error. The code is sessionCorrupt here, while createAppleWebChallenge answers with
  // invalidConfiguration.
  if (!webPreconditions(*shared_) || !isUuidForm(challengeId)) {
    return makeFailedFuture<WorkerAuthSession>(
        std::make_exception_ptr(detailError(Op::authenticateWithProvider, "web challenge identifier")));
  }
  // All three proof values are checked before the request, so a malformed one is refused locally
  // and does not reach the server.
  if (!isTokenForm(receipt) || !isTokenForm(state) || !matches(exchangeVerifier, kExchangeVerifierPattern)) {
    return makeFailedFuture<WorkerAuthSession>(
        std::make_exception_ptr(detailError(Op::authenticateWithProvider, "web proof")));
  }
  return providerExchange(shared_, "/v1/auth/apple/exchange", std::move(accessToken), std::move(challengeId),
                          {{"receipt", std::move(receipt)},
                           {"state", std::move(state)},
                           {"exchangeVerifier", std::move(exchangeVerifier)}});
}

Future<void> WorkerAuthApiClient::cancelAppleWebChallenge(std::string challengeId) {
  if (!webPreconditions(*shared_) || !isUuidForm(challengeId)) {
    return makeFailedFuture<void>(
        std::make_exception_ptr(detailError(Op::authenticateWithProvider, "web challenge identifier")));
  }
  // The identifier goes into the path without encoding, unlike in verifyEmailChallenge; this
  // relies on the UUID check above and must not be kept without it.
  return cancellationRequest(shared_, Plan{{200}, "POST", Op::authenticateWithProvider,
                                           "/v1/auth/provider/challenges/" + challengeId + "/cancel", std::nullopt,
                                           ValueMap{}, true});
}

Future<void> WorkerAuthApiClient::deleteSession(std::string accessToken) {
  // The two closing flags ask for signing and permit an empty answer. The body starts as an empty
  // map, to which signing adds the device key.
  return emptyRequest(shared_,
                      Plan{{204}, "DELETE", Op::signOut, "/v1/auth/session", std::move(accessToken), ValueMap{}, true, true});
}

}  // namespace orvane::account
