// Accounts, their sign-in sessions and their devices, as the sign-in,
// account and control-plane APIs share them. Tokens and codes are stored
// only as digests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "api_support.h"
#include "store.h"

namespace orvane::devserver {

inline constexpr std::int64_t kAccessLifetimeMs = 15 * 60 * 1000;
inline constexpr std::int64_t kRefreshLifetimeMs = 30LL * 24 * 3600 * 1000;

// An authenticated caller: the account and the session behind a bearer token.
struct Caller {
  std::string accountId;
  std::string sessionId;
  ValueMap account;
  ValueMap session;
};

// Close codes the relay ends sockets with when their authorisation ends.
inline constexpr int kCloseRevoked = 4003;
inline constexpr int kCloseExpired = 4004;
inline constexpr int kCloseAccountSessionEnded = 4006;
inline constexpr int kCloseAccountSessionReplaced = 4007;
inline constexpr int kCloseAccountAccessEnded = 4008;

// Told when access that live rooms depend on ends; the rooms implement it.
class AccessEvents {
 public:
  virtual ~AccessEvents() = default;
  virtual void accountSessionEnded(const std::string& sessionId) = 0;
  // The host device lost access: signed out, revoked, remote access off, or
  // its account deleted; code is the relay's close code for its sockets.
  virtual void hostAccessEnded(const std::string& deviceId, int code, const std::string& reason) = 0;
};

class Directory {
 public:
  explicit Directory(Store& store) : store_(store) {}

  void setAccessEvents(AccessEvents* events) { events_ = events; }
  AccessEvents* accessEvents() const { return events_; }

  Store& store() { return store_; }

  // The account of the e-mail address, made on first use.
  ValueMap accountForEmail(const std::string& email, std::int64_t now);
  std::optional<ValueMap> account(const std::string& accountId) const;
  std::optional<std::string> accountIdForEmail(const std::string& email) const;
  // The account as the account API sends it.
  static ValueMap accountJson(const ValueMap& account);

  // A new session bound to the device key; its wire object carries the
  // tokens in the clear, the store only their digests.
  ValueMap openSession(const ValueMap& account, const std::string& devicePublicKey, std::int64_t authenticatedAt,
                       std::int64_t now);
  // The refresh of a session (see the sign-in API).
  ValueMap refreshSession(const std::string& refreshToken, const std::string& requestId,
                          const std::string& devicePublicKey, std::int64_t now);
  // Ends the session of the access token; an ended session stays ended.
  void endSession(const std::string& accessToken, const std::string& devicePublicKey);

  // The caller behind the request's bearer token: Refusal 401
  // "session_expired" without a live session, 403 "account_disabled" for an
  // account that is being deleted.
  Caller authenticate(const ServerRequest& request, std::int64_t now);

  std::optional<ValueMap> device(const std::string& deviceId) const;
  // The signer's registered device: the request is signed by its key and
  // names it in "x-pellidor-device"; Refusal 401 "device_missing" or
  // "device_unknown" otherwise.
  ValueMap signingDevice(const ServerRequest& request, SignatureChecker& signatures, std::int64_t now) const;
  void putDevice(const ValueMap& device);
  static ValueMap deviceJson(const ValueMap& device);

 private:
  ValueMap sessionWire(const ValueMap& account, const std::string& sessionId, const std::string& access,
                       const std::string& refresh, const ValueMap& record, std::int64_t now) const;

  Store& store_;
  AccessEvents* events_ = nullptr;
  // The last refresh answer per session, kept in memory only, so that a
  // retried refresh with the same request id gets the same tokens.
  std::map<std::string, std::pair<std::string, ValueMap>> lastRefresh_;
};

}  // namespace orvane::devserver
