// The client of the control server's account API: the account, this Mac as
// a host device, the account's devices, account deletion, and the server
// side of Mac enrollment. Each endpoint is one request (a 20-second budget,
// the request-id header, the bearer token, the optional device signature,
// a 64 KiB answer limit) followed by strict checks of the answer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "account/worker_auth_session.h"
#include "account_api/account_api_transport.h"
#include "account_api/account_models.h"
#include "account_api/device_enrollment.h"
#include "session/identity/device_identity.h"

namespace orvane::account_api {

using AccessTokenProvider = std::function<Future<std::string>(bool forceRefresh)>;

// Bytes left for all pages of one device listing.
class AccountApiResponseBudget {
 public:
  static constexpr std::size_t kLimit = 65536;
  std::size_t remaining() const { return remaining_; }
  // responseTooLarge when fewer than n bytes remain.
  void take(std::size_t n);

 private:
  std::size_t remaining_ = kLimit;
};

class AccountApiClient {
 public:
  static constexpr Duration kRequestBudget = std::chrono::seconds(20);
  static constexpr std::size_t kMaxResponseBytes = 65536;
  static constexpr int kDevicePageLimit = 50;
  static constexpr int kMaxDevicePages = 16;

  // ArgumentError (baseUri) "Must be HTTPS, or HTTP on a loopback host"
  // unless the address has an authority, no user information, query or
  // fragment, and is https or http on a loopback host.
  AccountApiClient(std::string baseUri, AccessTokenProvider getAccessToken,
                   std::shared_ptr<AccountApiTransport> transport);
  // Over a new platform HTTP client.
  static std::shared_ptr<AccountApiClient> create(std::string baseUri, AccessTokenProvider getAccessToken);

  // Closes the transport; later calls fail with kind transport.
  void close();

  Future<Account> bootstrapAccount();
  Future<AccountDevice> registerDevice(std::string deviceId, std::string displayName, session::DeviceIdentity identity);
  Future<std::vector<AccountDevice>> listDevices();
  Future<AccountDevice> revokeDevice(session::DeviceIdentity identity, std::string signerDeviceId,
                                     std::string targetDeviceId);
  Future<AccountDevice> signOutCurrentDevice(std::string deviceId, session::DeviceIdentity identity);
  Future<AccountDevice> setHostRemoteAccess(bool enabled, bool forceRefresh, std::string hostDeviceId,
                                            session::DeviceIdentity identity);
  Future<AccountDeletionStatus> getAccountDeletionStatus(session::DeviceIdentity identity, std::string signerDeviceId);
  Future<AccountDeletionResult> deleteAccount(session::DeviceIdentity identity, std::string signerDeviceId);
  Future<DeviceEnrollmentSnapshot> createDeviceEnrollment(std::string code, std::string deviceId,
                                                          std::string displayName, session::DeviceIdentity identity,
                                                          std::string redeemSecret, std::string requestId);
  Future<DeviceEnrollmentSnapshot> deviceEnrollmentStatus(std::string code, std::string deviceId,
                                                          session::DeviceIdentity identity);
  Future<DeviceEnrollmentSnapshot> cancelDeviceEnrollment(std::string code, std::string deviceId,
                                                          session::DeviceIdentity identity);
  Future<account::WorkerAuthSession> redeemDeviceEnrollment(std::string code, std::string deviceId,
                                                            session::DeviceIdentity identity, std::string redeemSecret,
                                                            std::string requestId);

  struct RequestPlan {
    int expectedStatus = 200;
    bool forceRefresh = false;
    std::string method;
    std::string path;
    std::optional<ValueMap> body{};
    std::optional<std::string> bearerToken{};
    bool includeBearer = true;
    std::optional<session::DeviceIdentity> identity{};
    std::optional<std::string> signerDeviceId{};
    std::set<int> alternateSuccessStatusCodes{};
    std::shared_ptr<session::HttpRequestBudget> requestBudget{};
    std::shared_ptr<AccountApiResponseBudget> responseBudget{};
  };
  struct Shared {
    std::string baseUri;  // as given, for the enrollment origin rule
    std::string origin;   // what request paths are resolved against
    AccessTokenProvider getAccessToken;
    std::shared_ptr<AccountApiTransport> transport;
  };

  // The request operation every endpoint uses; the answer's JSON object.
  static Task<ValueMap> request(std::shared_ptr<Shared> shared, RequestPlan plan);

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace orvane::account_api
