/*
 * Wraps POSIX file calls so that their failures become FileSystemException. Callers open a
 * directory once and pass its descriptor to the functions ending in At, which take a single name
 * inside it; the directory therefore stays the same even if its path is renamed or replaced.
 * replaceFileAt combines these steps into a rewrite through a temporary file. No state is kept
 * between calls, apart from the offset that belongs to an open descriptor.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"
#include "platform/xdg_directories.h"

namespace orvane::platform {

namespace {

// The default takes errno at the call. Callers that do other work first save errno and pass it,
// since that work may change it.
[[noreturn]] void failErrno(const std::string& what, const std::string& path, int error = errno) {
  throw FileSystemException(what + ": " + std::strerror(error), path);
}

FileType typeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::file;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::link;
  return FileType::other;
}

FileStatus statusOf(const struct stat& st) {
  FileStatus status;
  status.type = typeOf(st.st_mode);
  status.mode = st.st_mode & 07777;
  status.size = static_cast<std::uint64_t>(st.st_size);
  // Whole microseconds, the rest cut off: 2 s and 500,000,999 ns give 2,500,000.
  status.modifiedUtcMicros =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000 + st.st_mtim.tv_nsec / 1000;
  return status;
}

// Keeps the At functions to entries of their directory: a slash or ".." would lead elsewhere, and
// a NUL byte would cut the name short at c_str().
void checkName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw ArgumentError("Not a single path component: " + name);
  }
}

}  // namespace

std::filesystem::path applicationSupportDirectoryFor(const std::optional<std::filesystem::path>& dataHome) {
  if (!dataHome) throw FileSystemException("No home directory (HOME is not an absolute path)");
  return *dataHome / "Orvane";
}

std::filesystem::path applicationSupportDirectory() {
  return applicationSupportDirectoryFor(XdgDirectories().dataHome());
}

FileStatus statNoFollow(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent is not a directory, so nothing can exist at the path.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    failErrno("Cannot read file status", path);
  }
  return statusOf(st);
}

void createDirectories(const std::filesystem::path& path) {
  if (path.empty()) throw ArgumentError("Empty directory path");
  std::filesystem::path current;
  // For /a/b this tries /, /a and /a/b in turn. An existing component gives EEXIST, which also
  // covers another process creating it at the same moment.
  for (const auto& part : path) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    const int error = errno;
    if (error != EEXIST) failErrno("Cannot create directory", current, error);
    struct stat st {};
    // stat follows links, so a link to a directory is accepted as a component.
    if (::stat(current.c_str(), &st) != 0) failErrno("Cannot read file status", current);
    if (!S_ISDIR(st.st_mode)) throw FileSystemException("Not a directory", current);
  }
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd openDirectoryNoFollow(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) failErrno("Cannot open directory", path);
  return UniqueFd(fd);
}

UniqueFd openOwnDirectory(const std::filesystem::path& path, bool restrictMode) {
  createDirectories(path);
  UniqueFd directory = openDirectoryNoFollow(path);
  struct stat st {};
  // Asks the open descriptor, not the path, so the directory checked is the one returned.
  if (::fstat(directory.get(), &st) != 0) failErrno("Cannot read file status", path);
  if (st.st_uid != ::geteuid()) throw FileSystemException("Directory is owned by another user", path);
  // The mask includes the setuid, setgid and sticky bits, so 01700 is reset as well as 0755.
  if (restrictMode && (st.st_mode & 07777) != 0700 && ::fchmod(directory.get(), 0700) != 0) {
    failErrno("Cannot restrict directory", path);
  }
  return directory;
}

namespace {

// openFileAt; none when the name is absent and missingOk is set.
std::optional<UniqueFd> openFileAt(const UniqueFd& directory, const std::string& name, OpenMode mode,
                                   bool missingOk) {
  checkName(name);
  // Non-blocking until the type is known: opening a FIFO planted at the name
  // would otherwise wait for a peer that never comes.
  int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  switch (mode) {
    case OpenMode::readOnly:
      flags |= O_RDONLY;
      break;
    case OpenMode::append:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case OpenMode::truncate:
      flags |= O_WRONLY | O_TRUNC | O_CREAT;
      break;
    case OpenMode::createExclusive:
      flags |= O_WRONLY | O_CREAT | O_EXCL;
      break;
  }
  const int fd = ::openat(directory.get(), name.c_str(), flags, 0600);
  if (fd < 0) {
    if (missingOk && errno == ENOENT) return std::nullopt;
    failErrno("Cannot open file", name);
  }
  // Owned at once, so each throw below closes it.
  UniqueFd file(fd);
  // O_NOFOLLOW covers links; refuse devices, FIFOs and directories as well.
  struct stat st {};
  if (::fstat(fd, &st) != 0) failErrno("Cannot read file status", name);
  if (!S_ISREG(st.st_mode)) throw FileSystemException("Not a regular file", name);
  // F_SETFL replaces the status flags, so the current ones are read first; otherwise append mode
  // would lose O_APPEND.
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    failErrno("Cannot set file flags", name);
  }
  return file;
}

}  // namespace

UniqueFd openFileAt(const UniqueFd& directory, const std::string& name, OpenMode mode) {
  // With missingOk false a missing name throws, so the optional holds a value here.
  return std::move(*openFileAt(directory, name, mode, false));
}

std::optional<UniqueFd> openExistingFileAt(const UniqueFd& directory, const std::string& name) {
  return openFileAt(directory, name, OpenMode::readOnly, true);
}

FileStatus statAt(const UniqueFd& directory, const std::string& name) {
  checkName(name);
  struct stat st {};
  if (::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return {};
    failErrno("Cannot read file status", name);
  }
  return statusOf(st);
}

std::vector<std::string> listDirectory(const UniqueFd& directory) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the caller keeps the
  // original. Both share one read position: without the rewind a second listing would start at the
  // end, and two listings of one directory descriptor must not overlap.
  const int fd = ::dup(directory.get());
  if (fd < 0) failErrno("Cannot list directory", "");
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = errno;
    ::close(fd);
    failErrno("Cannot list directory", "", error);
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; errno tells them apart if it is cleared
  // before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) failErrno("Cannot list directory", "", error);
  return names;
}

void unlinkAt(const UniqueFd& directory, const std::string& name) {
  checkName(name);
  if (::unlinkat(directory.get(), name.c_str(), 0) != 0) failErrno("Cannot delete file", name);
}

void unlinkIfPresentAt(const UniqueFd& directory, const std::string& name) {
  checkName(name);
  if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT) failErrno("Cannot delete file", name);
}

void renameAt(const UniqueFd& directory, const std::string& from, const std::string& to) {
  checkName(from);
  checkName(to);
  if (::renameat(directory.get(), from.c_str(), directory.get(), to.c_str()) != 0) {
    failErrno("Cannot rename file", from);
  }
}

void writeAll(const UniqueFd& file, const Bytes& data) {
  std::size_t written = 0;
  // write may take less than asked: if 6 of 10 bytes go through, the next call starts at offset 6
  // with 4 left.
  while (written < data.size()) {
    const ssize_t n = ::write(file.get(), data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("Cannot write file", "");
    }
    written += static_cast<std::size_t>(n);
  }
}

void syncFile(const UniqueFd& file) {
  if (::fsync(file.get()) != 0) failErrno("Cannot flush file", "");
}

void replaceFileAt(const UniqueFd& directory, const std::string& name, const Bytes& data) {
  checkName(name);
  // The name "state" gives ".state.tmp". It is the same for each call, so replacements of one file
  // must not overlap.
  const std::string temporary = "." + name + ".tmp";
  // A crash may have left the temporary behind, and createExclusive fails if it exists.
  unlinkIfPresentAt(directory, temporary);
  try {
    {
      const UniqueFd file = openFileAt(directory, temporary, OpenMode::createExclusive);
      // The creation mode passes through the umask; the contents are private.
      if (::fchmod(file.get(), 0600) != 0) failErrno("Cannot set file mode", temporary);
      writeAll(file, data);
      // Must precede the rename; otherwise a crash could leave the name pointing at incomplete
      // contents.
      syncFile(file);
    }
    renameAt(directory, temporary, name);
  } catch (const FileSystemException&) {
    ::unlinkat(directory.get(), temporary.c_str(), 0);
    throw;
  }
  // The rename is a change to the directory, so it takes this sync to make it survive a crash.
  syncFile(directory);
}

Bytes readAll(const UniqueFd& file, std::size_t maxBytes) {
  Bytes out;
  std::uint8_t buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      failErrno("Cannot read file", "");
    }
    if (n == 0) return out;
    // Checked before appending, so out never grows past the limit: with maxBytes 10, a file of 10
    // bytes passes and one of 11 throws.
    if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
      throw FileSystemException("File exceeds " + std::to_string(maxBytes) + " bytes");
    }
    out.insert(out.end(), buffer, buffer + n);
  }
}

}  // namespace orvane::platform
