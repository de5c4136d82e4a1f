// Small files that must not be read through links nor left half-written:
// the file keychain's items and the preferences file. Failures are
// FileSystemException with the path.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace orvane::platform {

// An open directory, closed on destruction.
class DirectoryHandle {
 public:
  DirectoryHandle() = default;
  DirectoryHandle(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  DirectoryHandle(DirectoryHandle&& other) noexcept;
  DirectoryHandle& operator=(DirectoryHandle&& other) noexcept;
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  ~DirectoryHandle();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Opens the absolute directory path, creating missing components with the
// given mode. The last component must be a real directory owned by this user
// (a link there is refused); when `exactMode` is set its mode is narrowed to
// `mode` if it is wider.
DirectoryHandle openPrivateDirectory(const std::string& path, mode_t mode, bool exactMode);

// Reads a regular file in the directory without following a link; none when
// it does not exist. A file larger than maxBytes fails.
std::optional<std::string> readFileNoFollow(const DirectoryHandle& directory, const std::string& name,
                                            std::size_t maxBytes);

// Replaces the file atomically and durably: a temporary file of the given
// mode, written and synced, renamed over the name, then the directory synced.
void writeFileAtomically(const DirectoryHandle& directory, const std::string& name,
                         const std::string& contents, mode_t mode);

// Removes the file; a missing file is not an error.
void removeFile(const DirectoryHandle& directory, const std::string& name);

}  // namespace orvane::platform
