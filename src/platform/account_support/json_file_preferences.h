// Preferences kept in one JSON object of texts, a file in the user's
// configuration directory ($XDG_CONFIG_HOME/orvane/preferences.json, or
// ~/.config/orvane/preferences.json), replaced atomically on every change.
#pragma once

#include <memory>
#include <string>

#include "core/value.h"
#include "platform/account_support/preferences.h"

namespace orvane::platform {

class JsonFilePreferences final : public Preferences {
 public:
  static constexpr std::size_t kMaxFileBytes = 1024 * 1024;

  // Loads the file (a missing file is empty preferences). A file that is not
  // a JSON object of texts, or larger than kMaxFileBytes, fails with
  // FormatException; file errors are FileSystemException.
  static std::shared_ptr<JsonFilePreferences> open(std::string directory, std::string fileName = "preferences.json");
  // The directory from XDG_CONFIG_HOME or HOME; ArgumentError when neither
  // is an absolute path.
  static std::string defaultDirectory();

  std::optional<std::string> getString(const std::string& key) const override;
  std::vector<std::string> keys() const override;
  Future<void> setString(std::string key, std::string value) override;
  Future<void> remove(std::string key) override;

 private:
  JsonFilePreferences(std::string directory, std::string fileName, ValueMap values);
  Future<void> commit(ValueMap next);

  std::string directory_;
  std::string fileName_;
  ValueMap values_;
};

}  // namespace orvane::platform
