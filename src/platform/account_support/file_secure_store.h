// The keychain as files, used only when the user asks for it
// (ORVANE_SECRET_STORE=file): one file per item in a private directory
// (mode 0700, files 0600), each replaced atomically and opened without
// following links. The items are not encrypted; the directory's mode is
// their only protection. The file work runs on a file worker, so a slow home
// folder never holds up the loop.
#pragma once

#include <memory>
#include <string>

#include "platform/account_support/secure_store.h"
#include "platform/file_worker.h"

namespace orvane::platform {

class FileSecureStore final : public SecureStore {
 public:
  // directory: absolute path of the store's directory, created when missing.
  FileSecureStore(std::string directory, std::shared_ptr<FileWorker> worker);

  Future<std::optional<std::string>> get(std::string service, std::string key) override;
  Future<void> put(std::string service, std::string key, std::string value) override;
  Future<void> remove(std::string service, std::string key) override;

  // The file name that holds an item: service and key escaped so that the
  // pair maps to exactly one name. ArgumentError when it would be too long.
  static std::string itemFileName(const std::string& service, const std::string& key);

  static constexpr std::size_t kMaxItemBytes = 1024 * 1024;
  // How long the worker may take over one operation.
  static constexpr Duration kOperationLimit = std::chrono::seconds(30);

 private:
  std::string directory_;
  std::shared_ptr<FileWorker> worker_;
};

}  // namespace orvane::platform
