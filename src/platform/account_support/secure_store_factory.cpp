/*
 * Turns the process environment into a plain struct and builds one backend from it, so the choice
 * is settled before any store exists.
 */
#include "platform/account_support/secure_store_factory.h"

#include "platform/account_support/file_secure_store.h"
#include "platform/account_support/secret_service_store.h"
#include "platform/xdg_directories.h"

namespace orvane::platform {

SecureStoreEnvironment SecureStoreEnvironment::fromProcess() {
  return {processEnvironment("ORVANE_SECRET_STORE"), XdgDirectories().dataHome()};
}

std::shared_ptr<SecureStore> makeSecureStore(const SecureStoreEnvironment& environment) {
  // Unset and empty both mean the default. The match is exact: "File" is refused.
  const std::string choice = environment.secretStore.value_or("");
  if (choice.empty() || choice == "secret-service") return std::make_shared<SecretServiceStore>();
  if (choice != "file") {
    throw ArgumentError("ORVANE_SECRET_STORE must be \"file\" or \"secret-service\", not \"" + choice + "\"");
  }
  // Checked only on the file branch, since the Secret Service needs no data folder.
  if (!environment.dataHome) throw ArgumentError("The file secret store needs XDG_DATA_HOME or HOME");
  return std::make_shared<FileSecureStore>((*environment.dataHome / "orvane/secrets").string(), FileWorker::create());
}

}  // namespace orvane::platform
