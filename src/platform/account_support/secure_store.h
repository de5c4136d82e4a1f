// The keychain: secret text items identified by (service, key).
//
// A missing item reads as none and deleting a missing item succeeds. Every
// failure of the store itself is a PlatformException whose code says why:
// "secure_store_unavailable" when no backend can be reached or opened (no
// Secret Service on the session bus, or no keyring it could open, and the
// file store not chosen), "secure_store_locked" when the keyring stayed
// locked (its unlock prompt was dismissed or could not be shown), and
// "secure_store_failed" for any other failure. A failure's message names
// the backend's own error and never holds a secret. Secrets are never written in
// the clear unless the user chose the file store.
#pragma once

#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/errors.h"

namespace orvane::platform {

inline constexpr const char* kSecureStoreUnavailable = "secure_store_unavailable";
inline constexpr const char* kSecureStoreLocked = "secure_store_locked";
inline constexpr const char* kSecureStoreFailed = "secure_store_failed";

class SecureStore {
 public:
  virtual ~SecureStore() = default;

  virtual Future<std::optional<std::string>> get(std::string service, std::string key) = 0;
  virtual Future<void> put(std::string service, std::string key, std::string value) = 0;
  virtual Future<void> remove(std::string service, std::string key) = 0;
};

}  // namespace orvane::platform
