/*
 * Client for the account API. Methods with arguments check them inside guarded, describe the
 * request in a RequestPlan and pass it to a coroutine that awaits the shared request function and
 * checks the answer. Where the right outcome is known beforehand, as for sign-out, remote access
 * or enrollment, an answer that parses but does not match it is an error as well. Enrollment calls
 * go without a bearer token and carry the device identity as signer. Coroutines hold the Shared
 * state, not the client, so a running call does not need the client object to stay alive.
 */
#include "account_api/account_api_client.h"

#include <regex>
#include <set>

#include "account/request_ids.h"
#include "account/uri_parts.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_api_json.h"
#include "core/percent_encoding.h"

namespace orvane::account_api {

namespace {

using Plan = AccountApiClient::RequestPlan;
using Shared = AccountApiClient::Shared;
using session::DeviceIdentity;

bool isLoopbackHost(const account::UriParts& uri) {
  if (uri.host == "localhost" || (uri.ipv6 && uri.host == "::1")) return true;
  static const std::regex ipv4(R"(127\.(\d+)\.(\d+)\.(\d+))");
  std::smatch match;
  if (!std::regex_match(uri.host, match, ipv4)) return false;
  for (std::size_t i = 1; i < match.size(); ++i) {
    // The length test must come first: it keeps a long run of digits away from std::stoi, which
    // throws when a number does not fit an int.
    if (match[i].length() > 3 || std::stoi(match[i]) > 255) return false;
  }
  return true;
}

// Plain HTTP passes only for a loopback host; user info, a query or a fragment is refused under
// either scheme. The result is the parsed URI's origin text, not the string passed in.
std::string checkedBaseUri(const std::string& text) {
  const auto uri = account::parseUri(text);
  const bool valid = uri && uri->hasAuthority && !uri->host.empty() && !uri->hasUserInfo && !uri->query &&
                     !uri->hasFragment &&
                     (uri->scheme == "https" || (uri->scheme == "http" && isLoopbackHost(*uri)));
  if (!valid) throw namedArgumentError("baseUri", "Must be HTTPS, or HTTP on a loopback host");
  return uri->originText();
}

// Called here for its throw; the callers ignore the returned id. The parameter name goes into the
// error, which matters where a method takes two ids.
std::string checkedDeviceId(const std::string& id, std::string_view parameter) {
  if (!isValidDeviceId(id)) throw namedArgumentError(parameter, "Invalid device ID");
  return id;
}

// Callers must send the normalized name returned here, since createDeviceEnrollment later compares
// the answer's name with it.
std::string checkedDisplayName(const std::string& name) {
  auto normalized = normalizeDisplayName(name);
  if (!normalized) throw namedArgumentError("displayName", "Invalid display name");
  return *normalized;
}

// One check serves the code, the redeem secret and the request id; its message does not tell which
// of them failed.
void checkProof(const std::string& proof) {
  if (!validEnrollmentToken(proof)) throw ArgumentError("Invalid device enrollment proof");
}

// Encoding keeps the id a single path segment whatever characters it holds.
std::string devicePath(const std::string& id) { return "/v1/devices/" + encodeUriComponent(id); }

template <typename T>
Future<T> failed(std::exception_ptr error) {
  return makeFailedFuture<T>(std::move(error));
}

// Runs the argument checks before any request; their failures are the
// caller's argument errors.
template <typename T, typename Body>
Future<T> guarded(Body body) {
  // Only what body throws before it returns its future is caught here; later failures travel
  // inside that future. Exceptions of other types pass straight through to the caller.
  try {
    return body();
  } catch (const ArgumentError&) {
    return failed<T>(std::current_exception());
  } catch (const FormatException&) {
    return failed<T>(std::current_exception());
  }
}

// The shared state and the plan are taken by value so that they live in the coroutine frame after
// the calling method has returned. The other coroutines here do the same.
Task<AccountDevice> deviceAnswer(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  requireExactFields(answer, {"device"});
  co_return AccountDevice::fromJson(apiObject(answer.get("device"), "device"));
}

Task<Account> accountAnswer(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  requireExactFields(answer, {"account"});
  co_return Account::fromJson(apiObject(answer.get("account"), "account"));
}

// A parsed answer is not enough: it must confirm the sign-out and show the same device, revoked
// and with remote access off. Any disagreement throws, so a caller that gets a device can rely on
// all of these.
Task<AccountDevice> signedOutDevice(std::shared_ptr<Shared> shared, Plan plan, std::string deviceId) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  requireExactFields(answer, {"device", "signedOut"});
  if (answer.get("signedOut") != Value(true)) throw invalidResponse("Account API did not confirm device sign-out");
  const AccountDevice device = AccountDevice::fromJson(apiObject(answer.get("device"), "device"));
  if (device.deviceId != deviceId || device.trustState != AccountDeviceTrustState::revoked || device.remoteEnabled) {
    throw invalidResponse("Account API device sign-out response does not match");
  }
  co_return device;
}

// Builds on deviceAnswer, then requires the same device, as a trusted host, with the flag as
// requested. Asking for true and getting a device with false is an error, not a result.
Task<AccountDevice> remoteAccessDevice(std::shared_ptr<Shared> shared, Plan plan, std::string deviceId, bool enabled) {
  const AccountDevice device = co_await deviceAnswer(shared, plan);
  if (device.deviceId != deviceId || device.role != AccountDeviceRole::host ||
      device.trustState != AccountDeviceTrustState::trusted || device.remoteEnabled != enabled) {
    throw invalidResponse("Account API remote access response does not match");
  }
  co_return device;
}

Task<AccountDeletionStatus> deletionStatusAnswer(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  requireExactFields(answer, {"deletion"});
  co_return AccountDeletionStatus::fromJson(apiObject(answer.get("deletion"), "deletion"));
}

// The result arrives under the same "account" key as in accountAnswer but is parsed as an
// AccountDeletionResult.
Task<AccountDeletionResult> deletionResultAnswer(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  requireExactFields(answer, {"account"});
  co_return AccountDeletionResult::fromJson(apiObject(answer.get("account"), "account"));
}

// Ties the answer to the request. The code and the display name are compared only when given, so
// status and cancel calls pass nullopt for both, while the key fingerprint is compared on every
// call.
Task<DeviceEnrollmentSnapshot> snapshotAnswer(std::shared_ptr<Shared> shared, Plan plan, bool includesCode,
                                              std::string publicKey, std::optional<std::string> code,
                                              std::optional<std::string> displayName, bool mustBeCancelled) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  const DeviceEnrollmentSnapshot snapshot = DeviceEnrollmentSnapshot::fromEnvelope(answer, includesCode);
  if (mustBeCancelled && snapshot.status != DeviceEnrollmentStatus::cancelled) {
    throw invalidResponseField("enrollment cancellation");
  }
  // Computed here from the public key of the request, so a snapshot of an enrollment made with
  // another key fails the comparison below.
  const std::string fingerprint = co_await deviceEnrollmentFingerprint(publicKey);
  if ((code && snapshot.code != code) || (displayName && snapshot.displayName != *displayName) ||
      snapshot.publicKeyFingerprint != fingerprint) {
    throw invalidResponseField("enrollment identity");
  }
  co_return snapshot;
}

Task<account::WorkerAuthSession> redeemedSession(std::shared_ptr<Shared> shared, Plan plan) {
  const ValueMap answer = co_await AccountApiClient::request(shared, plan);
  const account::WorkerAuthSession session = account::WorkerAuthSession::fromEnvelope(answer, false);
  // A redeemed session has to carry 0 here. The session reader lets 0 through because wire times
  // start at 0, so this stricter rule needs its own check.
  if (session.authenticatedAt != 0) throw invalidResponseField("enrollment authentication time");
  co_return session;
}

// Collects all pages under one time limit that also covers getting the token. The token is fetched
// once and put into each page's plan. A failure on any page fails the whole listing; the devices
// gathered so far are not returned.
Task<std::vector<AccountDevice>> listDevicePages(std::shared_ptr<Shared> shared) {
  // Created before the token is requested, so the wait for the token uses up part of the same
  // time.
  const auto firstBudget = session::HttpRequestBudget::create(AccountApiClient::kRequestBudget, "GET", "/v1/devices");
  const TimePoint start = Loop::current().now();
  std::string token;
  try {
    const auto provider = shared->getAccessToken;
    auto tokenStage = firstBudget->wait<std::string>("token", [provider] { return provider(true); });
    token = co_await tokenStage;
  } catch (const TimeoutException&) {
    throw AccountApiException(AccountApiErrorKind::timeout, "Account API request timed out", std::nullopt,
                              std::nullopt, std::current_exception());
  }
  // One object goes into the plan of every page, so the pages draw on a common response budget.
  const auto responseBudget = std::make_shared<AccountApiResponseBudget>();
  std::vector<AccountDevice> devices;
  std::set<std::string> seenCursors;
  std::optional<std::string> cursor;
  for (int page = 1; page <= AccountApiClient::kMaxDevicePages; ++page) {
    std::string path = "/v1/devices?limit=" + std::to_string(AccountApiClient::kDevicePageLimit);
    if (cursor) path += "&cursor=" + encodeQueryComponent(*cursor);
    // Page 1 continues the budget the token wait began; later pages get what is left. If
    // kRequestBudget were 30 s and 4 s had gone by, page 2 would start with 26 s.
    const auto budget =
        page == 1 ? firstBudget
                  : session::HttpRequestBudget::create(AccountApiClient::kRequestBudget - (Loop::current().now() - start),
                                                       "GET", "/v1/devices");
    Plan plan{200, true, "GET", path};
    plan.bearerToken = token;
    plan.requestBudget = budget;
    plan.responseBudget = responseBudget;
    const ValueMap answer = co_await AccountApiClient::request(shared, plan);
    requireExactFields(answer, {"devices", "nextCursor"});
    const ValueList& list = apiList(answer.get("devices"), "devices");
    // Checked before any entry is parsed, so an oversized page adds nothing to the list.
    if (list.size() > static_cast<std::size_t>(AccountApiClient::kDevicePageLimit)) {
      throw invalidResponse("Account API device page exceeds the requested limit");
    }
    for (const Value& entry : list) devices.push_back(AccountDevice::fromJson(apiObject(entry, "devices")));
    // Only a null cursor ends the listing; an empty page with a cursor leads on to the next
    // request.
    if (answer.get("nextCursor").isNull()) co_return devices;
    const std::string next = requiredString(answer, "nextCursor");
    // With cursors A, B, A the third insert reports a duplicate and throws. Without this, a server
    // going round in circles would add the same devices again until the page limit.
    if (!seenCursors.insert(next).second) throw invalidResponse("Account API pagination cursor repeated");
    cursor = next;
  }
  // Reached when the last allowed page still names a next cursor. Throwing keeps a cut-off list
  // from passing as a complete one.
  throw invalidResponse("Account API pagination exceeds the page limit");
}

// A signed POST on an existing enrollment ("status" or "cancel") that
// answers its snapshot.
Future<DeviceEnrollmentSnapshot> enrollmentAction(const std::shared_ptr<Shared>& shared, const std::string& code,
                                                  const std::string& deviceId, const DeviceIdentity& identity,
                                                  const std::string& action, bool mustBeCancelled) {
  return guarded<DeviceEnrollmentSnapshot>([&] {
    requireEnrollmentOrigin(shared->baseUri);
    checkProof(code);
    checkedDeviceId(deviceId, "deviceId");
    // The code enters the path as it stands, without encoding, so checkProof has to run before
    // this line.
    Plan plan{200, false, "POST", "/v1/device-enrollments/" + code + "/" + action, ValueMap{}};
    plan.includeBearer = false;
    plan.identity = identity;
    plan.signerDeviceId = deviceId;
    // The answer is read as one without a code, and no name is at hand, which leaves the key
    // fingerprint to identify the enrollment.
    return snapshotAnswer(shared, plan, false, identity.publicKey(), std::nullopt, std::nullopt, mustBeCancelled);
  });
}

}  // namespace

// A bad base URI throws from the constructor itself, not through a future. baseUri is copied into
// the first member, not moved, because checkedBaseUri reads it straight afterwards.
AccountApiClient::AccountApiClient(std::string baseUri, AccessTokenProvider getAccessToken,
                                   std::shared_ptr<AccountApiTransport> transport)
    : shared_(std::make_shared<Shared>(
          Shared{baseUri, checkedBaseUri(baseUri), std::move(getAccessToken), std::move(transport)})) {}

// Wires in the network transport; the constructor accepts any AccountApiTransport, so another one
// can take its place.
std::shared_ptr<AccountApiClient> AccountApiClient::create(std::string baseUri, AccessTokenProvider getAccessToken) {
  return std::make_shared<AccountApiClient>(std::move(baseUri), std::move(getAccessToken),
                                            std::make_shared<IoAccountApiTransport>(platform::BeastHttpClient::create()));
}

// The transport belongs to the Shared state, so closing it also concerns calls still running on
// this client.
void AccountApiClient::close() { shared_->transport->close(); }

// Has no arguments to check and sets no device identity in its plan, unlike the device and
// enrollment calls.
Future<Account> AccountApiClient::bootstrapAccount() {
  return accountAnswer(shared_, Plan{200, false, "POST", "/v1/account/bootstrap", ValueMap{}});
}

Future<AccountDevice> AccountApiClient::registerDevice(std::string deviceId, std::string displayName,
                                                       DeviceIdentity identity) {
  // Capturing by reference works because guarded runs the lambda before this method returns, and
  // the coroutine receives its own copy of the plan. The other methods rely on this too.
  return guarded<AccountDevice>([&] {
    checkedDeviceId(deviceId, "deviceId");
    const std::string name = checkedDisplayName(displayName);
    // Role and platform are fixed: this client registers macOS hosts only. Success is 201 here,
    // and the new device signs its own registration.
    Plan plan{201, false, "POST", "/v1/devices/register",
              ValueMap{{"deviceId", deviceId},
                       {"devicePublicKey", identity.publicKey()},
                       {"role", "host"},
                       {"displayName", name},
                       {"platform", "macos"}}};
    plan.identity = identity;
    plan.signerDeviceId = deviceId;
    return deviceAnswer(shared_, plan);
  });
}

Future<std::vector<AccountDevice>> AccountApiClient::listDevices() { return listDevicePages(shared_); }

Future<AccountDevice> AccountApiClient::revokeDevice(DeviceIdentity identity, std::string signerDeviceId,
                                                     std::string targetDeviceId) {
  return guarded<AccountDevice>([&] {
    checkedDeviceId(targetDeviceId, "targetDeviceId");
    checkedDeviceId(signerDeviceId, "signerDeviceId");
    // The target goes into the path while the signer is set separately, so one device can revoke
    // another.
    Plan plan{200, false, "DELETE", devicePath(targetDeviceId)};
    plan.identity = identity;
    plan.signerDeviceId = signerDeviceId;
    return deviceAnswer(shared_, plan);
  });
}

Future<AccountDevice> AccountApiClient::signOutCurrentDevice(std::string deviceId, DeviceIdentity identity) {
  return guarded<AccountDevice>([&] {
    checkedDeviceId(deviceId, "deviceId");
    // The device signs its own sign-out, and its id is also handed on so that the answer can be
    // matched to it.
    Plan plan{200, true, "POST", devicePath(deviceId) + "/sign-out", ValueMap{}};
    plan.identity = identity;
    plan.signerDeviceId = deviceId;
    return signedOutDevice(shared_, plan, deviceId);
  });
}

Future<AccountDevice> AccountApiClient::setHostRemoteAccess(bool enabled, bool forceRefresh, std::string hostDeviceId,
                                                            DeviceIdentity identity) {
  return guarded<AccountDevice>([&] {
    checkedDeviceId(hostDeviceId, "hostDeviceId");
    // The caller chooses the second flag here; the other plans fix it, true for sign-out and
    // listing and false for the rest.
    Plan plan{200, forceRefresh, "PUT", devicePath(hostDeviceId) + "/remote-access", ValueMap{{"enabled", enabled}}};
    plan.identity = identity;
    plan.signerDeviceId = hostDeviceId;
    return remoteAccessDevice(shared_, plan, hostDeviceId, enabled);
  });
}

Future<AccountDeletionStatus> AccountApiClient::getAccountDeletionStatus(DeviceIdentity identity,
                                                                        std::string signerDeviceId) {
  return guarded<AccountDeletionStatus>([&] {
    checkedDeviceId(signerDeviceId, "signerDeviceId");
    Plan plan{200, false, "GET", "/v1/account/deletion-status"};
    // Without the bearer token the request rests on the signer's device identity alone, so it
    // needs no signed-in session.
    plan.includeBearer = false;
    plan.identity = identity;
    plan.signerDeviceId = signerDeviceId;
    return deletionStatusAnswer(shared_, plan);
  });
}

Future<AccountDeletionResult> AccountApiClient::deleteAccount(DeviceIdentity identity, std::string signerDeviceId) {
  return guarded<AccountDeletionResult>([&] {
    checkedDeviceId(signerDeviceId, "signerDeviceId");
    // Unlike the status query, this leaves includeBearer at its default while also setting the
    // device identity.
    Plan plan{200, false, "DELETE", "/v1/account", ValueMap{}};
    plan.identity = identity;
    plan.signerDeviceId = signerDeviceId;
    return deletionResultAnswer(shared_, plan);
  });
}

Future<DeviceEnrollmentSnapshot> AccountApiClient::createDeviceEnrollment(std::string code, std::string deviceId,
                                                                          std::string displayName,
                                                                          DeviceIdentity identity,
                                                                          std::string redeemSecret,
                                                                          std::string requestId) {
  return guarded<DeviceEnrollmentSnapshot>([&] {
    requireEnrollmentOrigin(shared_->baseUri);
    checkProof(code);
    checkProof(redeemSecret);
    checkProof(requestId);
    // The code later appears in the paths of the status, cancel and redeem requests, while the
    // redeem secret travels in bodies only. Equal values would put the secret into those paths.
    if (code == redeemSecret) throw ArgumentError("Enrollment proofs must be independently generated");
    const std::string name = checkedDisplayName(displayName);
    checkedDeviceId(deviceId, "deviceId");
    Plan plan{200, false, "POST", "/v1/device-enrollments",
              ValueMap{{"requestId", requestId},
                       {"deviceId", deviceId},
                       {"publicKey", identity.publicKey()},
                       {"displayName", name},
                       {"platform", "macos"},
                       {"code", code},
                       {"redeemSecret", redeemSecret}}};
    plan.includeBearer = false;
    plan.identity = identity;
    plan.signerDeviceId = deviceId;
    // Both 200 and 201 count as success for this call.
    plan.alternateSuccessStatusCodes = {201};
    // Passes on the code and the normalized name that were sent; comparing with the caller's raw
    // name could refuse a correct answer.
    return snapshotAnswer(shared_, plan, true, identity.publicKey(), code, name, false);
  });
}

Future<DeviceEnrollmentSnapshot> AccountApiClient::deviceEnrollmentStatus(std::string code, std::string deviceId,
                                                                          DeviceIdentity identity) {
  return enrollmentAction(shared_, code, deviceId, identity, "status", false);
}

// Succeeds only if the snapshot says cancelled; one in any other status becomes an error.
Future<DeviceEnrollmentSnapshot> AccountApiClient::cancelDeviceEnrollment(std::string code, std::string deviceId,
                                                                          DeviceIdentity identity) {
  return enrollmentAction(shared_, code, deviceId, identity, "cancel", true);
}

Future<account::WorkerAuthSession> AccountApiClient::redeemDeviceEnrollment(std::string code, std::string deviceId,
                                                                            DeviceIdentity identity,
                                                                            std::string redeemSecret,
                                                                            std::string requestId) {
  // All three proofs are checked before the path and the body are built. The device id is not part
  // of the body; it goes along as the signer of the request.
  return guarded<account::WorkerAuthSession>([&] {
    requireEnrollmentOrigin(shared_->baseUri);
    checkProof(code);
    checkProof(requestId);
    checkProof(redeemSecret);
    checkedDeviceId(deviceId, "deviceId");
    Plan plan{200, false, "POST", "/v1/device-enrollments/" + code + "/redeem",
              ValueMap{{"requestId", requestId}, {"redeemSecret", redeemSecret}}};
    plan.includeBearer = false;
    plan.identity = identity;
    plan.signerDeviceId = deviceId;
    return redeemedSession(shared_, plan);
  });
}

}  // namespace orvane::account_api
