// Preferences kept in one JSON object of texts, a file in the user's
// configuration directory ($XDG_CONFIG_HOME/orvane/preferences.json, or
// ~/.config/orvane/preferences.json), replaced atomically on every change.
// Changes are written on a file worker, one at a time, so a slow home folder
// never holds up the loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/async/async_mutex.h"
#include "core/value.h"
#include "platform/account_support/preferences.h"
#include "platform/file_worker.h"

namespace orvane::platform {

class JsonFilePreferences final : public Preferences, public std::enable_shared_from_this<JsonFilePreferences> {
 public:
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;
  // How long the worker may take over one write of the file.
  static constexpr Duration kFileLimit = std::chrono::seconds(30);

  // Loads the file (a missing file is empty preferences) on the calling
  // thread, once, as the application starts; every later change is written
  // on worker. A file that is not a JSON object of texts, or larger than
  // kMaxFileBytes, fails with FormatException; file errors are
  // FileSystemException.
  static std::shared_ptr<JsonFilePreferences> open(std::shared_ptr<FileWorker> worker, std::string directory,
                                                   std::string fileName = "preferences.json");
  // The values open() would start with, read without keeping a store: for
  // a program that only looks at a switch. The same errors as open().
  static ValueMap load(const std::string& directory, const std::string& fileName = "preferences.json");
  // The directory from XDG_CONFIG_HOME or HOME; ArgumentError when neither
  // is an absolute path.
  static std::string defaultDirectory();

  std::optional<std::string> getString(const std::string& key) const override;
  std::vector<std::string> keys() const override;
  Future<void> setString(std::string key, std::string value) override;
  Future<void> remove(std::string key) override;

 private:
  // Changes the values in place; false when there is nothing to write.
  using Change = std::function<bool(ValueMap&)>;

  JsonFilePreferences(std::shared_ptr<FileWorker> worker, std::string directory, std::string fileName,
                      ValueMap values);
  Future<void> commit(Change change);
  static Task<void> write(std::shared_ptr<JsonFilePreferences> self, Change change);

  std::shared_ptr<FileWorker> worker_;
  std::string directory_;
  std::string fileName_;
  ValueMap values_;
  // Each change starts from the values the one before it left.
  AsyncMutex changes_;
};

}  // namespace orvane::platform
