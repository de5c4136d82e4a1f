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
//
// An operation may have to wait for the user: a locked keyring is unlocked
// through a prompt that the user may answer at leisure. The store tells when
// such a prompt is on screen, so that callers can bound their waits on the
// keyring itself without cutting the user short.
#pragma once

#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/async/stream.h"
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

  // Whether an unlock prompt of this store is waiting for the user now.
  bool prompting() const { return promptsShowing_ > 0; }
  // Every change of prompting(), delivered on the loop in order.
  Stream<bool> promptChanges() const { return promptChanges_.stream(); }

 protected:
  // On the loop: a prompt appeared, or the user answered (or it went away).
  void promptShown();
  void promptAnswered();

 private:
  int promptsShowing_ = 0;
  StreamController<bool> promptChanges_;
};

}  // namespace orvane::platform
