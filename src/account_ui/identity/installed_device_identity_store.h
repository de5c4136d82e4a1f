// This installation's device id and Ed25519 key, kept in the keychain.
//
// The store creates the pair on first use, migrates it from the forms earlier
// versions stored, and replaces it ("rotation") when the account is signed
// out or deleted so that the next account never sees the previous account's
// device. It keeps nothing in memory: every call reads the keychain again.
#pragma once

#include <memory>
#include <string>

#include "core/async/async_mutex.h"
#include "core/async/future.h"
#include "core/async/loop.h"
#include "platform/account_support/preferences.h"
#include "platform/account_support/secure_store.h"
#include "session/identity/device_identity.h"

namespace orvane::account_ui {

struct InstalledDeviceIdentity {
  // 40 lower-case hex digits when this store made it; at least 8 characters
  // when it came from an older form.
  std::string deviceId;
  session::DeviceIdentity identity;
};

class InstalledDeviceIdentityStore {
 public:
  virtual ~InstalledDeviceIdentityStore() = default;
  virtual Future<InstalledDeviceIdentity> loadOrCreate() = 0;
  virtual Future<InstalledDeviceIdentity> rotate() = 0;
};

class KeychainInstalledDeviceIdentityStore final
    : public InstalledDeviceIdentityStore,
      public std::enable_shared_from_this<KeychainInstalledDeviceIdentityStore> {
 public:
  // The keychain service of every item of this store; items written by one
  // version must be found by the next, so it never changes.
  static constexpr const char* kService = "pellidor_device_identity";
  static constexpr const char* kCurrentKey = "pellidor.installed_device_identity.v3";
  static constexpr const char* kVersion2Key = "pellidor.installed_device_identity.v2";
  static constexpr const char* kLegacyIdKey = "pellidor.device_id";
  static constexpr const char* kLegacyKeyKey = "pellidor.device_identity";
  static constexpr Duration kOperationLimit = std::chrono::seconds(8);

  static std::shared_ptr<KeychainInstalledDeviceIdentityStore> create(
      std::shared_ptr<platform::SecureStore> keychain, std::shared_ptr<platform::Preferences> preferences);

  // Overlapping calls (and rotations) run one after another, so a first use
  // creates exactly one identity and every caller receives it. A read that
  // fails or times out fails the call; nothing is created over an item that
  // could not be read.
  Future<InstalledDeviceIdentity> loadOrCreate() override;
  Future<InstalledDeviceIdentity> rotate() override;

  // The stored JSON of a pair: {"version","deviceId","privateKey"}.
  static std::string encode(const InstalledDeviceIdentity& identity, int version);
  // 20 secure-random bytes as 40 lower-case hex digits.
  static std::string newDeviceId();

 private:
  using Self = std::shared_ptr<KeychainInstalledDeviceIdentityStore>;
  KeychainInstalledDeviceIdentityStore(std::shared_ptr<platform::SecureStore> keychain,
                                       std::shared_ptr<platform::Preferences> preferences)
      : keychain_(std::move(keychain)), preferences_(std::move(preferences)) {}

  Future<std::optional<std::string>> read(std::string key);
  Future<void> write(std::string key, std::string value);
  Future<void> remove(std::string key);

  static Task<InstalledDeviceIdentity> loadOrCreateNow(Self self);
  static Task<InstalledDeviceIdentity> rotateNow(Self self);
  static Task<std::optional<InstalledDeviceIdentity>> decodeStored(std::optional<std::string> text, int version);
  static Task<std::string> legacyDeviceId(Self self);
  static Task<session::DeviceIdentity> legacyKey(Self self);
  static Task<void> persist(Self self, InstalledDeviceIdentity identity);
  static Task<void> removeLegacyItems(Self self);

  std::shared_ptr<platform::SecureStore> keychain_;
  std::shared_ptr<platform::Preferences> preferences_;
  AsyncMutex mutex_;
};

}  // namespace orvane::account_ui
