#include "platform/account_support/file_secure_store.h"

#include "core/percent_encoding.h"
#include "platform/files.h"

namespace orvane::platform {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

std::string escape(const std::string& text) {
  std::string out = percentEncode(text, "._-");
  // A leading dot is escaped so no item is hidden or named like a temporary
  // file.
  if (!out.empty() && out.front() == '.') out.replace(0, 1, "%2E");
  return out;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

template <typename Body>
auto guarded(Body body) -> decltype(body()) {
  using Result = decltype(body());
  try {
    return body();
  } catch (const FileSystemException& error) {
    return Result(makeFailedFuture<typename Result::value_type>(
        std::make_exception_ptr(PlatformException(kSecureStoreFailed, error.toString()))));
  }
}

}  // namespace

FileSecureStore::FileSecureStore(std::string directory) : directory_(std::move(directory)) {}

std::string FileSecureStore::itemFileName(const std::string& service, const std::string& key) {
  if (service.empty() || key.empty()) throw ArgumentError("Secure store service and key must not be empty");
  std::string name = escape(service) + "~" + escape(key);
  if (name.size() > kMaxFileNameBytes) throw ArgumentError("Secure store service and key are too long");
  return name;
}

Future<std::optional<std::string>> FileSecureStore::get(std::string service, std::string key) {
  const std::string name = itemFileName(service, key);
  return guarded([&] {
    const UniqueFd directory = openOwnDirectory(directory_, true);
    const auto file = openExistingFileAt(directory, name);
    return makeReadyFuture(file ? std::optional<std::string>(textOf(readAll(*file, kMaxItemBytes))) : std::nullopt);
  });
}

Future<void> FileSecureStore::put(std::string service, std::string key, std::string value) {
  const std::string name = itemFileName(service, key);
  if (value.size() > kMaxItemBytes) throw ArgumentError("Secure store value is too large");
  return guarded([&] {
    const UniqueFd directory = openOwnDirectory(directory_, true);
    replaceFileAt(directory, name, Bytes(value.begin(), value.end()));
    return makeReadyFuture();
  });
}

Future<void> FileSecureStore::remove(std::string service, std::string key) {
  const std::string name = itemFileName(service, key);
  return guarded([&] {
    const UniqueFd directory = openOwnDirectory(directory_, true);
    unlinkIfPresentAt(directory, name);
    syncFile(directory);
    return makeReadyFuture();
  });
}

}  // namespace orvane::platform
