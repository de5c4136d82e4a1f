// The account API: bootstrap, host device registration, device listing,
// revocation, sign-out and remote access, account deletion and its status,
// and Mac enrollment by invitation (approved from the phone side).
#pragma once

#include <optional>

#include "directory.h"

namespace orvane::devserver {

class AccountApi {
 public:
  static constexpr std::int64_t kEnrollmentLifetimeMs = 10 * 60 * 1000;
  // The identity provider's part of a deletion finishes this long after it.
  static constexpr std::int64_t kIdentityDeletionMs = 2000;

  AccountApi(Directory& directory, SignatureChecker& signatures) : directory_(directory), signatures_(signatures) {}

  std::optional<ServerAnswer> handle(const ServerRequest& request, const Route& route);

  // The phone side approves an enrollment for the caller's account.
  ServerAnswer approveEnrollment(const Caller& caller, const std::string& code, std::int64_t now);

 private:
  ServerAnswer registerDevice(const ServerRequest& request, std::int64_t now);
  ServerAnswer listDevices(const ServerRequest& request, const Route& route, std::int64_t now);
  ServerAnswer enrollment(const ServerRequest& request, const Route& route, std::int64_t now);
  void hostAccessEnded(const std::string& deviceId, int code, const std::string& reason);

  Directory& directory_;
  SignatureChecker& signatures_;
};

}  // namespace orvane::devserver
