#include "platform/account_support/file_secure_store.h"

#include "platform/account_support/private_files.h"

namespace orvane::platform {

namespace {

constexpr std::size_t kMaxFileNameBytes = 255;

bool isPlain(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

std::string escape(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A leading dot is escaped so no item is hidden or named like a
    // temporary file.
    if (isPlain(c) && !(i == 0 && c == '.')) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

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
    const DirectoryHandle directory = openPrivateDirectory(directory_, 0700, true);
    return makeReadyFuture(readFileNoFollow(directory, name, kMaxItemBytes));
  });
}

Future<void> FileSecureStore::put(std::string service, std::string key, std::string value) {
  const std::string name = itemFileName(service, key);
  if (value.size() > kMaxItemBytes) throw ArgumentError("Secure store value is too large");
  return guarded([&] {
    const DirectoryHandle directory = openPrivateDirectory(directory_, 0700, true);
    writeFileAtomically(directory, name, value, 0600);
    return makeReadyFuture();
  });
}

Future<void> FileSecureStore::remove(std::string service, std::string key) {
  const std::string name = itemFileName(service, key);
  return guarded([&] {
    const DirectoryHandle directory = openPrivateDirectory(directory_, 0700, true);
    removeFile(directory, name);
    return makeReadyFuture();
  });
}

}  // namespace orvane::platform
