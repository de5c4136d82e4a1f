#include "platform/account_support/secure_store_factory.h"

#include <cstdlib>

#include "platform/account_support/file_secure_store.h"
#include "platform/account_support/secret_service_store.h"

namespace orvane::platform {

namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

bool absolute(const std::optional<std::string>& path) { return path && !path->empty() && path->front() == '/'; }

}  // namespace

SecureStoreEnvironment SecureStoreEnvironment::fromProcess() {
  return {variable("ORVANE_SECRET_STORE"), variable("XDG_DATA_HOME"), variable("HOME")};
}

std::shared_ptr<SecureStore> makeSecureStore(const SecureStoreEnvironment& environment) {
  const std::string choice = environment.secretStore.value_or("");
  if (choice.empty() || choice == "secret-service") return std::make_shared<SecretServiceStore>();
  if (choice != "file") {
    throw ArgumentError("ORVANE_SECRET_STORE must be \"file\" or \"secret-service\", not \"" + choice + "\"");
  }
  std::string base;
  if (absolute(environment.xdgDataHome)) {
    base = *environment.xdgDataHome;
  } else if (absolute(environment.home)) {
    base = *environment.home + "/.local/share";
  } else {
    throw ArgumentError("The file secret store needs XDG_DATA_HOME or HOME");
  }
  return std::make_shared<FileSecureStore>(base + "/orvane/secrets", FileWorker::create());
}

}  // namespace orvane::platform
