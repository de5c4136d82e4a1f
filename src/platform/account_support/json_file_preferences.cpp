#include "platform/account_support/json_file_preferences.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/json.h"
#include "platform/files.h"

namespace orvane::platform {

namespace {

ValueMap parsePreferences(const std::string& text, const std::string& path) {
  Value parsed;
  try {
    parsed = parseJson(text, JsonLimits{.maxDepth = 2, .maxBytes = JsonFilePreferences::kMaxFileBytes});
  } catch (const FormatException& error) {
    throw FormatException("Preferences file " + path + " is not valid JSON: " + error.message());
  }
  const ValueMap* map = parsed.ifMap();
  if (!map) throw FormatException("Preferences file " + path + " is not a JSON object");
  for (const auto& [key, value] : *map) {
    if (!value.isString()) throw FormatException("Preference \"" + key + "\" in " + path + " is not a text");
  }
  return *map;
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(std::string directory, std::string fileName, ValueMap values)
    : directory_(std::move(directory)), fileName_(std::move(fileName)), values_(std::move(values)) {}

std::string JsonFilePreferences::defaultDirectory() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return std::string(config) + "/orvane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config/orvane";
  throw ArgumentError("The preferences need XDG_CONFIG_HOME or HOME");
}

std::shared_ptr<JsonFilePreferences> JsonFilePreferences::open(std::string directory, std::string fileName) {
  const UniqueFd handle = openOwnDirectory(directory, false);
  const auto file = openExistingFileAt(handle, fileName);
  ValueMap values{};
  if (file) {
    const Bytes bytes = readAll(*file, kMaxFileBytes);
    values = parsePreferences(std::string(bytes.begin(), bytes.end()), directory + "/" + fileName);
  }
  return std::shared_ptr<JsonFilePreferences>(
      new JsonFilePreferences(std::move(directory), std::move(fileName), std::move(values)));
}

std::optional<std::string> JsonFilePreferences::getString(const std::string& key) const {
  const Value* value = values_.find(key);
  return value ? std::optional<std::string>(value->asString()) : std::nullopt;
}

std::vector<std::string> JsonFilePreferences::keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

Future<void> JsonFilePreferences::setString(std::string key, std::string value) {
  ValueMap next = values_;
  next.set(std::move(key), Value(std::move(value)));
  return commit(std::move(next));
}

Future<void> JsonFilePreferences::remove(std::string key) {
  if (!values_.contains(key)) return makeReadyFuture();
  ValueMap next = values_;
  next.remove(key);
  return commit(std::move(next));
}

Future<void> JsonFilePreferences::commit(ValueMap next) {
  try {
    const std::string text = toJson(Value(next));
    if (text.size() > kMaxFileBytes) throw ArgumentError("Preferences would exceed their size limit");
    replaceFileAt(openOwnDirectory(directory_, false), fileName_, Bytes(text.begin(), text.end()));
  } catch (const Exception&) {
    return makeFailedFuture<void>(std::current_exception());
  }
  values_ = std::move(next);
  return makeReadyFuture();
}

}  // namespace orvane::platform
