/*
 * Maps each service and key to one file name and does the reading, replacing or unlinking of that
 * file on the worker. Names and sizes are checked first, on the caller's thread, so bad arguments
 * throw from the call itself while file errors arrive through the future. The work holds copies of
 * the path and name, not the store.
 */
#include "platform/account_support/file_secure_store.h"

#include "core/percent_encoding.h"
#include "platform/files.h"

namespace orvane::platform {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

// Slashes are encoded too, so a name cannot lead out of the directory: ".a/b" becomes "%2Ea%2Fb".
std::string escape(const std::string& text) {
  std::string out = percentEncode(text, "._-");
  // A leading dot is escaped so no item is hidden or named like a temporary
  // file.
  if (!out.empty() && out.front() == '.') out.replace(0, 1, "%2E");
  return out;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Runs the file work on the worker; file errors fail as the store's own.
template <typename T>
Future<T> onWorker(FileWorker& worker, std::function<T()> body) {
  return worker.run<T>(
      [body = std::move(body)]() -> T {
        // Only file system errors are translated; other exceptions pass through unchanged.
        try {
          return body();
        } catch (const FileSystemException& error) {
          throw PlatformException(kSecureStoreFailed, error.toString());
        }
      },
      FileSecureStore::kOperationLimit, "The file secret store");
}

}  // namespace

FileSecureStore::FileSecureStore(std::string directory, std::shared_ptr<FileWorker> worker)
    : directory_(std::move(directory)), worker_(std::move(worker)) {}

std::string FileSecureStore::itemFileName(const std::string& service, const std::string& key) {
  if (service.empty() || key.empty()) throw ArgumentError("Secure store service and key must not be empty");
  // A "~" inside either part is encoded, so the bare one can only be the separator.
  std::string name = escape(service) + "~" + escape(key);
  // The limit applies after escaping, where one encoded byte takes three.
  if (name.size() > kMaxFileNameBytes) throw ArgumentError("Secure store service and key are too long");
  return name;
}

Future<std::optional<std::string>> FileSecureStore::get(std::string service, std::string key) {
  const std::string name = itemFileName(service, key);
  return onWorker<std::optional<std::string>>(*worker_, [directoryPath = directory_, name] {
    const UniqueFd directory = openOwnDirectory(directoryPath, true);
    const auto file = openExistingFileAt(directory, name);
    return file ? std::optional<std::string>(textOf(readAll(*file, kMaxItemBytes))) : std::nullopt;
  });
}

Future<void> FileSecureStore::put(std::string service, std::string key, std::string value) {
  const std::string name = itemFileName(service, key);
  if (value.size() > kMaxItemBytes) throw ArgumentError("Secure store value is too large");
  return onWorker<void>(*worker_, [directoryPath = directory_, name, value = std::move(value)] {
    const UniqueFd directory = openOwnDirectory(directoryPath, true);
    replaceFileAt(directory, name, Bytes(value.begin(), value.end()));
  });
}

Future<void> FileSecureStore::remove(std::string service, std::string key) {
  const std::string name = itemFileName(service, key);
  return onWorker<void>(*worker_, [directoryPath = directory_, name] {
    const UniqueFd directory = openOwnDirectory(directoryPath, true);
    unlinkIfPresentAt(directory, name);
    // Removing a name changes the directory, not the file, so the directory is what gets synced.
    // This also happens when the item was absent.
    syncFile(directory);
  });
}

}  // namespace orvane::platform
