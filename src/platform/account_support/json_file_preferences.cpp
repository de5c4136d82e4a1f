/*
 * Loads a JSON object of texts into memory once, answers reads from there, and rewrites the whole
 * file for each change. A change travels as a function through commit to write, which applies it
 * to a copy, has the worker replace the file and only then adopts the copy. Reads during a write
 * therefore still see the old values, and a failed write leaves them in place.
 */
#include "platform/account_support/json_file_preferences.h"

#include "core/errors.h"
#include "core/json.h"
#include "platform/files.h"
#include "platform/xdg_directories.h"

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
    // One value of another type rejects the whole file. getString relies on this when it calls
    // asString() without a check.
    if (!value.isString()) throw FormatException("Preference \"" + key + "\" in " + path + " is not a text");
  }
  return *map;
}

}  // namespace

JsonFilePreferences::JsonFilePreferences(std::shared_ptr<FileWorker> worker, std::string directory,
                                         std::string fileName, ValueMap values)
    : worker_(std::move(worker)),
      directory_(std::move(directory)),
      fileName_(std::move(fileName)),
      values_(std::move(values)) {}

std::string JsonFilePreferences::defaultDirectory() {
  const auto config = XdgDirectories().configHome();
  if (!config) throw ArgumentError("The preferences need XDG_CONFIG_HOME or HOME");
  return (*config / "orvane").string();
}

ValueMap JsonFilePreferences::load(const std::string& directory, const std::string& fileName) {
  const UniqueFd handle = openOwnDirectory(directory, false);
  const auto file = openExistingFileAt(handle, fileName);
  // Only a missing file counts as empty. A damaged one throws, so it is not taken for empty
  // preferences and overwritten by the next change.
  if (!file) return ValueMap{};
  const Bytes bytes = readAll(*file, kMaxFileBytes);
  return parsePreferences(std::string(bytes.begin(), bytes.end()), directory + "/" + fileName);
}

std::shared_ptr<JsonFilePreferences> JsonFilePreferences::open(std::shared_ptr<FileWorker> worker,
                                                               std::string directory, std::string fileName) {
  // Reads the file on the calling thread, before any object exists, so load errors are thrown from
  // open itself. It must come before the strings are moved away below.
  ValueMap values = load(directory, fileName);
  return std::shared_ptr<JsonFilePreferences>(
      new JsonFilePreferences(std::move(worker), std::move(directory), std::move(fileName), std::move(values)));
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
  return commit([key = std::move(key), value = std::move(value)](ValueMap& values) {
    values.set(key, Value(value));
    // True asks for a write, even when the value is the same as before.
    return true;
  });
}

Future<void> JsonFilePreferences::remove(std::string key) {
  // The result of the removal decides whether the file is written at all.
  return commit([key = std::move(key)](ValueMap& values) { return values.remove(key); });
}

Future<void> JsonFilePreferences::commit(Change change) {
  // The lambda holds a shared pointer, so the object stays alive until the change has run. This
  // requires the object to be owned by a shared_ptr, as open arranges.
  return changes_.run<void>(
      [self = shared_from_this(), change = std::move(change)] { return write(self, change); });
}

// Static, with its arguments taken by value, so the coroutine itself keeps the object and the
// change alive while it waits for the worker.
Task<void> JsonFilePreferences::write(std::shared_ptr<JsonFilePreferences> self, Change change) {
  ValueMap next = self->values_;
  if (!change(next)) co_return;
  const std::string text = toJson(Value(next));
  // The same limit applies when loading, so a file that could not be read back is never written.
  if (text.size() > kMaxFileBytes) throw ArgumentError("Preferences would exceed their size limit");
  auto writing = self->worker_->run<void>(
      [directory = self->directory_, fileName = self->fileName_, text] {
        replaceFileAt(openOwnDirectory(directory, false), fileName, Bytes(text.begin(), text.end()));
      },
      kFileLimit, "Writing the preferences");
  // A failed write throws here, before the new values are adopted.
  co_await writing;
  self->values_ = std::move(next);
}

}  // namespace orvane::platform
