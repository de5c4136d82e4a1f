// File-system access for the application: where its data lives, primitives
// that never follow symbolic links, and a worker thread that runs blocking
// file operations with a time limit.
//
// The primitives are synchronous and fail with FileSystemException
// ("<what>: <system error text>", path = the path). Run them on a
// FileWorker, never on the loop thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/value.h"

namespace orvane::platform {

// "Orvane" in the user's XDG data folder. FileSystemException when there is
// none.
std::filesystem::path applicationSupportDirectory();
// "Orvane" in that data folder (none: FileSystemException).
std::filesystem::path applicationSupportDirectoryFor(const std::optional<std::filesystem::path>& dataHome);

enum class FileType { notFound, file, directory, link, other };

struct FileStatus {
  FileType type = FileType::notFound;
  std::uint32_t mode = 0;  // permission bits (st_mode & 07777)
  std::uint64_t size = 0;
  std::int64_t modifiedUtcMicros = 0;
};

// lstat: links are reported as links, never followed. notFound when absent.
FileStatus statNoFollow(const std::filesystem::path& path);

// Creates the directory and its missing parents (mode 0700 for the ones it
// creates). A component that exists and is not a directory is an error.
void createDirectories(const std::filesystem::path& path);

// An owned file descriptor; closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// Opens a directory; the last component must not be a link (O_NOFOLLOW).
UniqueFd openDirectoryNoFollow(const std::filesystem::path& path);
// A directory only this user may own: created with its missing parents
// (createDirectories), opened with openDirectoryNoFollow, refused when another
// user owns it. With restrictMode its mode is set to 0700 when it differs.
UniqueFd openOwnDirectory(const std::filesystem::path& path, bool restrictMode);

enum class OpenMode {
  readOnly,
  append,          // write at the end; created 0600 when absent
  truncate,        // replace contents; created 0600 when absent
  createExclusive  // a new file 0600; fails when the name exists
};
// Opens name (one path component, no "/") relative to the directory,
// never following a link at that name.
UniqueFd openFileAt(const UniqueFd& directory, const std::string& name, OpenMode mode);
// openFileAt(readOnly), or none when the name does not exist.
std::optional<UniqueFd> openExistingFileAt(const UniqueFd& directory, const std::string& name);
// A directory entry relative to a directory descriptor, links not followed.
FileStatus statAt(const UniqueFd& directory, const std::string& name);
// Entry names of the directory (without "." and ".."), in no set order.
std::vector<std::string> listDirectory(const UniqueFd& directory);
void unlinkAt(const UniqueFd& directory, const std::string& name);
// unlinkAt where a missing name is not an error.
void unlinkIfPresentAt(const UniqueFd& directory, const std::string& name);
void renameAt(const UniqueFd& directory, const std::string& from, const std::string& to);

void writeAll(const UniqueFd& file, const Bytes& data);
// fsync; works on a directory descriptor as well.
void syncFile(const UniqueFd& file);
// Replaces the file atomically and durably: a new temporary file of mode 0600
// is written and synced, renamed over name, then the directory is synced. A
// failure leaves the old file and no temporary behind.
void replaceFileAt(const UniqueFd& directory, const std::string& name, const Bytes& data);
// The whole file; FileSystemException "File exceeds <n> bytes" when longer
// than maxBytes.
Bytes readAll(const UniqueFd& file, std::size_t maxBytes);

}  // namespace orvane::platform
