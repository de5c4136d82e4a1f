/*
 * Finds the installation's id and key by walking the storage forms from newest to oldest: the
 * version 3 item, the version 2 item, then the separate legacy id and key, creating whichever half
 * is unusable. Anything not already in the version 3 item goes through persist, which writes that
 * item before deleting older ones, so an interrupted migration still leaves a copy to read.
 * Loading and rotation queue on one mutex, and their coroutines hold a shared pointer that keeps
 * the store alive. A failed read ends the call, except for the legacy id when the preferences hold
 * a usable one.
 */
#include "account_ui/identity/installed_device_identity_store.h"

#include "core/async/timeout.h"
#include "core/json.h"
#include "core/text.h"
#include "platform/crypto.h"

namespace orvane::account_ui {

namespace {

constexpr const char* kTimeoutMessage = "The keyring did not answer in time";

// An id from an older form is kept only when it is text: it is written back
// as JSON, which cannot carry other bytes, and must read back the same.
bool isLongEnoughId(const std::string* text) { return text && isValidUtf8(*text) && utf16Length(*text) >= 8; }

}  // namespace

std::shared_ptr<KeychainInstalledDeviceIdentityStore> KeychainInstalledDeviceIdentityStore::create(
    std::shared_ptr<platform::SecureStore> keychain, std::shared_ptr<platform::Preferences> preferences) {
  // The constructor is private, which rules out make_shared. The shared pointer is required:
  // shared_from_this in the calls below throws for an object without a shared owner.
  return std::shared_ptr<KeychainInstalledDeviceIdentityStore>(
      new KeychainInstalledDeviceIdentityStore(std::move(keychain), std::move(preferences)));
}

std::string KeychainInstalledDeviceIdentityStore::encode(const InstalledDeviceIdentity& identity, int version) {
  return toJson(Value(ValueMap{{"version", Value(static_cast<std::int64_t>(version))},
                               {"deviceId", Value(identity.deviceId)},
                               {"privateKey", Value(identity.identity.privateKey())}}));
}

std::string KeychainInstalledDeviceIdentityStore::newDeviceId() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  // The high half of each byte comes first and zeros are kept, so byte 0x0A gives "0a" and the
  // length is 40 for any bytes.
  for (const auto byte : platform::secureRandomBytes(20)) {
    id += kDigits[byte >> 4];
    id += kDigits[byte & 0xF];
  }
  return id;
}

Future<std::optional<std::string>> KeychainInstalledDeviceIdentityStore::read(std::string key) {
  // The limit applies to one operation, not to a whole load. A first use does four reads and three
  // writes before its clean-up, so it can take well over eight seconds without failing.
  return timeout(keychain_->get(kService, std::move(key)), kOperationLimit, kTimeoutMessage);
}

Future<void> KeychainInstalledDeviceIdentityStore::write(std::string key, std::string value) {
  return timeout(keychain_->put(kService, std::move(key), std::move(value)), kOperationLimit, kTimeoutMessage);
}

Future<void> KeychainInstalledDeviceIdentityStore::remove(std::string key) {
  return timeout(keychain_->remove(kService, std::move(key)), kOperationLimit, kTimeoutMessage);
}

Future<InstalledDeviceIdentity> KeychainInstalledDeviceIdentityStore::loadOrCreate() {
  return mutex_.run<InstalledDeviceIdentity>([self = shared_from_this()] { return loadOrCreateNow(self); });
}

Future<InstalledDeviceIdentity> KeychainInstalledDeviceIdentityStore::rotate() {
  return mutex_.run<InstalledDeviceIdentity>([self = shared_from_this()] { return rotateNow(self); });
}

// An empty result means that the text is absent or unusable and the caller may try an older form.
// Failed reads never get this far, so they cannot be mistaken for a missing item.
Task<std::optional<InstalledDeviceIdentity>> KeychainInstalledDeviceIdentityStore::decodeStored(
    std::optional<std::string> text, int version) {
  if (!text) co_return std::nullopt;
  Value parsed;
  try {
    parsed = parseJson(*text);
  } catch (const FormatException&) {
    co_return std::nullopt;
  }
  const ValueMap* object = parsed.ifMap();
  if (!object) co_return std::nullopt;
  const std::int64_t* storedVersion = object->get("version").ifInt();
  const std::string* deviceId = object->get("deviceId").ifString();
  const std::string* privateKey = object->get("privateKey").ifString();
  // The version must match exactly: an item under the version 3 key that says 2 is rejected, and
  // so is an id of seven characters.
  if (!storedVersion || *storedVersion != version || !isLongEnoughId(deviceId) || !privateKey) co_return std::nullopt;
  const std::string id = *deviceId;
  const std::string key = *privateKey;
  std::optional<session::DeviceIdentity> identity;
  try {
    identity = co_await session::DeviceIdentity::fromEncodedPrivateKey(key);
  } catch (const FormatException&) {
    co_return std::nullopt;
  }
  co_return InstalledDeviceIdentity{id, *identity};
}

Task<InstalledDeviceIdentity> KeychainInstalledDeviceIdentityStore::loadOrCreateNow(Self self) {
  std::optional<std::string> stored = co_await self->read(kCurrentKey);
  auto current = co_await decodeStored(std::move(stored), 3);
  if (current) co_return *current;
  stored = co_await self->read(kVersion2Key);
  auto version2 = co_await decodeStored(std::move(stored), 2);
  if (version2) {
    // If this write fails the call fails as well, although the pair was readable. The version 2
    // item is still there, so the next call can migrate it.
    co_await persist(self, *version2);
    co_return *version2;
  }
  // The halves are settled independently, so a good legacy id survives a broken key. New halves
  // are also stored one by one before persist, so a call that fails there finds the same halves
  // next time.
  std::string deviceId = co_await legacyDeviceId(self);
  session::DeviceIdentity key = co_await legacyKey(self);
  InstalledDeviceIdentity assembled{std::move(deviceId), std::move(key)};
  co_await persist(self, assembled);
  co_return assembled;
}

Task<std::string> KeychainInstalledDeviceIdentityStore::legacyDeviceId(Self self) {
  // Read up front so that the handler below has it at hand. The keychain's id still wins when both
  // are usable.
  const std::optional<std::string> preferred = self->preferences_->getString(kLegacyIdKey);
  std::optional<std::string> stored;
  try {
    stored = co_await self->read(kLegacyIdKey);
  } catch (...) {
    // The preferences are where a failed keychain write put the id; without
    // one there, the keychain's failure stands.
    if (isLongEnoughId(preferred ? &*preferred : nullptr)) co_return *preferred;
    throw;
  }
  if (isLongEnoughId(stored ? &*stored : nullptr)) co_return *stored;
  if (isLongEnoughId(preferred ? &*preferred : nullptr)) co_return *preferred;
  std::string created = newDeviceId();
  // A flag is needed because co_await is not allowed inside a handler. Should a timed-out put
  // still land later, the keychain and the preferences hold the same id.
  bool written = true;
  try {
    co_await self->write(kLegacyIdKey, created);
  } catch (...) {
    written = false;
  }
  if (!written) co_await self->preferences_->setString(kLegacyIdKey, created);
  co_return created;
}

// The key has no fallback in the preferences: a failed read or write here fails the load. A stored
// key that does not decode is replaced.
Task<session::DeviceIdentity> KeychainInstalledDeviceIdentityStore::legacyKey(Self self) {
  const std::optional<std::string> stored = co_await self->read(kLegacyKeyKey);
  if (stored) {
    std::optional<session::DeviceIdentity> decoded;
    try {
      decoded = co_await session::DeviceIdentity::fromEncodedPrivateKey(*stored);
    } catch (const FormatException&) {
    }
    if (decoded) co_return *decoded;
  }
  session::DeviceIdentity generated = co_await session::DeviceIdentity::generate();
  co_await self->write(kLegacyKeyKey, generated.privateKey());
  co_return generated;
}

Task<InstalledDeviceIdentity> KeychainInstalledDeviceIdentityStore::rotateNow(Self self) {
  session::DeviceIdentity key = co_await session::DeviceIdentity::generate();
  InstalledDeviceIdentity fresh{newDeviceId(), std::move(key)};
  // Overwrites the current item without reading it. If the write fails, the caller gets the error
  // and not the new pair.
  co_await persist(self, fresh);
  co_return fresh;
}

Task<void> KeychainInstalledDeviceIdentityStore::persist(Self self, InstalledDeviceIdentity identity) {
  co_await self->write(kCurrentKey, encode(identity, 3));
  try {
    co_await removeLegacyItems(self);
  } catch (...) {
    // Best effort: leftovers are never read once the current item exists,
    // and the next persist tries again.
  }
}

Task<void> KeychainInstalledDeviceIdentityStore::removeLegacyItems(Self self) {
  // The first removal that fails skips those after it, so several old items may remain together.
  co_await self->remove(kVersion2Key);
  co_await self->remove(kLegacyIdKey);
  co_await self->remove(kLegacyKeyKey);
  co_await self->preferences_->remove(kLegacyIdKey);
}

}  // namespace orvane::account_ui
