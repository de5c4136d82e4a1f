// Chooses the keychain backend from the environment: the Secret Service by
// default, the file store only when ORVANE_SECRET_STORE is "file". Any other
// value of ORVANE_SECRET_STORE but "secret-service" is refused, so a typo
// never silently changes where secrets go.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/account_support/secure_store.h"

namespace orvane::platform {

// What makeSecureStore reads of the environment; given explicitly so tests
// need not change the process environment.
struct SecureStoreEnvironment {
  std::optional<std::string> secretStore{};         // ORVANE_SECRET_STORE
  std::optional<std::filesystem::path> dataHome{};  // the XDG data folder

  static SecureStoreEnvironment fromProcess();
};

// ArgumentError for an unknown ORVANE_SECRET_STORE value, or when the file
// store is chosen and there is no data folder.
std::shared_ptr<SecureStore> makeSecureStore(const SecureStoreEnvironment& environment);

}  // namespace orvane::platform
