// The state of one unfinished "add this computer with your phone" enrollment,
// kept in the keychain so that an interrupted enrollment is resumed or
// cancelled with the same code, secret and request ids. It holds the redeem
// secret in plain: it lives only in the keychain item and is never logged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "platform/account_support/secure_store.h"

namespace orvane::account_ui {

enum class DeviceEnrollmentPhase {
  creating,    // written before the create request
  pending,     // the server knows the enrollment; it is polled
  redeeming,   // the phone approved it; the redeem request is due
  cancelling,  // written before the cancel request
};

std::string_view nameOf(DeviceEnrollmentPhase phase);

struct DeviceEnrollmentJournal {
  std::string server;  // the control server's origin as text
  std::string deviceId;
  std::string publicKey;
  std::string displayName;
  std::string createRequestId;
  std::string code;
  std::string redeemSecret;
  std::string redeemRequestId;
  DeviceEnrollmentPhase phase = DeviceEnrollmentPhase::creating;
  std::optional<std::string> enrollmentId;

  // The enrollment id is replaced only when one is given.
  DeviceEnrollmentJournal withPhase(DeviceEnrollmentPhase next,
                                    std::optional<std::string> newEnrollmentId = std::nullopt) const;

  // One JSON object of eleven keys in a fixed order.
  std::string encode() const;
  // The journal stored for the origin; FormatException "Invalid device
  // enrollment recovery record" (too long), "... binding" (shape, version,
  // origin), "... fields" or "... proof" (a token), or the origin rule's.
  static DeviceEnrollmentJournal decode(const std::string& text, std::string_view origin);

  friend bool operator==(const DeviceEnrollmentJournal&, const DeviceEnrollmentJournal&) = default;
};

// The journal of one control-server origin in the keychain; every keychain
// operation is bounded to 8 seconds.
class SecureDeviceEnrollmentJournalStore {
 public:
  static constexpr const char* kService = "pellidor_account";
  static constexpr const char* kKeyPrefix = "pellidor.device_enrollment.v1.";
  static constexpr Duration kOperationLimit = std::chrono::seconds(8);

  SecureDeviceEnrollmentJournalStore(std::string origin, std::shared_ptr<platform::SecureStore> keychain)
      : origin_(std::move(origin)), keychain_(std::move(keychain)) {}

  // The item key: the prefix and the origin encoded as a URI component.
  std::string key() const;
  const std::string& origin() const { return origin_; }

  // None without an item; a stored item that breaks the rules fails with
  // its format error.
  Future<std::optional<DeviceEnrollmentJournal>> read();
  // Refuses (FormatException "Device enrollment recovery uses another
  // service") a journal of another origin, and any journal that would not
  // read back, before anything is stored.
  Future<void> write(DeviceEnrollmentJournal journal);
  Future<void> clear();

 private:
  static Task<std::optional<DeviceEnrollmentJournal>> readFrom(std::shared_ptr<platform::SecureStore> keychain,
                                                               std::string key, std::string origin);

  std::string origin_;
  std::shared_ptr<platform::SecureStore> keychain_;
};

}  // namespace orvane::account_ui
