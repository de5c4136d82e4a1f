/*
 * Opens, reads, replaces and removes files relative to an open directory descriptor, so that a
 * later rename of a parent directory does not redirect the work. openPrivateDirectory() walks the
 * path and yields the handle that the other functions take. They accept a single plain file name,
 * and failures surface as FileSystemException. Replacing a file goes through a temporary in the
 * same directory, and changes to the directory are synced before the call returns.
 */
#include "platform/account_support/private_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <memory>
#include <utility>
#include <vector>

#include "core/errors.h"

namespace orvane::platform {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int error) {
  throw FileSystemException(what + ": " + std::strerror(error), path);
}

// The root is a special case so that the result is "/name" and not "//name".
std::string join(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Leaves -1 behind, so the destructor does not close a descriptor that now belongs to the
  // caller.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void checkName(const std::string& name, const std::string& directory) {
  // A slash could lead out of the directory. A null character would cut the name short in c_str(),
  // so that a different file would be opened than the one asked for.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    throw FileSystemException("Invalid file name", join(directory, name));
  }
}

}  // namespace

DirectoryHandle::DirectoryHandle(DirectoryHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

DirectoryHandle& DirectoryHandle::operator=(DirectoryHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source is left with -1, so the descriptor is closed by one handle alone.
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

DirectoryHandle openPrivateDirectory(const std::string& path, mode_t mode, bool exactMode) {
  if (path.empty() || path.front() != '/') throw FileSystemException("Not an absolute path", path);
  std::vector<std::string> parts;
  std::size_t start = 1;
  // Empty and "." parts are skipped: "/home//u/./x/" gives home, u, x. A trailing slash leaves
  // start equal to the size, where substr() still returns an empty part.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") throw FileSystemException("Path must not contain ..", path);
    parts.push_back(std::move(part));
  }
  if (parts.empty()) throw FileSystemException("Refusing the root directory", path);
  auto current = std::make_unique<FileDescriptor>(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (current->get() < 0) fail("Cannot open directory", "/", errno);
  std::string walked;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    const bool last = i + 1 == parts.size();
    walked += "/" + part;
    // EEXIST is accepted whatever the existing entry is; if it is not a directory, O_DIRECTORY
    // makes the openat below fail. Missing parents are created with 0700, and mode applies to the
    // last part.
    if (::mkdirat(current->get(), part.c_str(), last ? mode : 0700) != 0 && errno != EEXIST) {
      fail("Cannot create directory", walked, errno);
    }
    // Intermediate components may be links (a home on another disk); the
    // directory that holds the files may not.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (last ? O_NOFOLLOW : 0);
    auto next = std::make_unique<FileDescriptor>(::openat(current->get(), part.c_str(), flags));
    if (next->get() < 0) fail("Cannot open directory", walked, errno);
    // Closes the parent's descriptor, which is no longer needed once the child is open.
    current = std::move(next);
  }
  struct stat info {};
  if (::fstat(current->get(), &info) != 0) fail("Cannot inspect directory", path, errno);
  // Owner and mode are checked on the open descriptor, so they describe the very directory that is
  // returned.
  if (info.st_uid != ::geteuid()) throw FileSystemException("Directory is owned by another user", path);
  // The mask takes in the setuid, setgid and sticky bits, so 02700 is reset when 0700 is asked
  // for. Without exactMode an existing directory keeps its mode.
  if (exactMode && (info.st_mode & 07777) != mode) {
    if (::fchmod(current->get(), mode) != 0) fail("Cannot restrict directory", path, errno);
  }
  return DirectoryHandle(current->release(), path);
}

// Returns nullopt for a missing file but an empty text for an empty one; other failures throw.
std::optional<std::string> readFileNoFollow(const DirectoryHandle& directory, const std::string& name,
                                            std::size_t maxBytes) {
  checkName(name, directory.path());
  const std::string path = join(directory.path(), name);
  FileDescriptor file(::openat(directory.fd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    fail("Cannot open file", path, errno);
  }
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) fail("Cannot inspect file", path, errno);
  // Opening a directory for reading succeeds, so the type has to be checked separately.
  if (!S_ISREG(info.st_mode)) throw FileSystemException("Not a regular file", path);
  if (static_cast<std::size_t>(info.st_size) > maxBytes) throw FileSystemException("File too large", path);
  std::string contents;
  char buffer[8192];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot read file", path, errno);
    }
    if (n == 0) break;
    // The file may grow after fstat(), so the limit is applied again to what was really read. A
    // file of exactly maxBytes is accepted.
    if (contents.size() + static_cast<std::size_t>(n) > maxBytes) throw FileSystemException("File too large", path);
    contents.append(buffer, static_cast<std::size_t>(n));
  }
  return contents;
}

void writeFileAtomically(const DirectoryHandle& directory, const std::string& name,
                         const std::string& contents, mode_t mode) {
  checkName(name, directory.path());
  const std::string path = join(directory.path(), name);
  // For "preferences.json" this is ".preferences.json.tmp". The name is fixed, so writes to the
  // same file must not overlap; a leftover from an interrupted write is removed first because
  // O_EXCL would refuse it.
  const std::string temporary = "." + name + ".tmp";
  ::unlinkat(directory.fd(), temporary.c_str(), 0);
  FileDescriptor file(::openat(directory.fd(), temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (file.get() < 0) fail("Cannot create file", join(directory.path(), temporary), errno);
  // The error number is passed by value, since the unlinkat may change errno before the message is
  // built.
  auto discard = [&](const std::string& what, int error) {
    ::unlinkat(directory.fd(), temporary.c_str(), 0);
    fail(what, path, error);
  };
  // The umask may have cleared bits of the mode given to openat; fchmod sets them exactly.
  if (::fchmod(file.get(), mode) != 0) discard("Cannot set file mode", errno);
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(file.get(), contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      discard("Cannot write file", errno);
    }
    // A write may take fewer bytes than offered, so the loop goes on from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that after a crash the name does not point to contents that never
  // reached the disk.
  if (::fsync(file.get()) != 0) discard("Cannot sync file", errno);
  // Closed by hand to catch a late write error; release() keeps the destructor from closing it
  // again.
  if (::close(file.release()) != 0) discard("Cannot close file", errno);
  if (::renameat(directory.fd(), temporary.c_str(), directory.fd(), name.c_str()) != 0) {
    discard("Cannot replace file", errno);
  }
  // The new file is already in place here, so a failure does not mean that the old contents are
  // still there.
  if (::fsync(directory.fd()) != 0) fail("Cannot sync directory", directory.path(), errno);
}

void removeFile(const DirectoryHandle& directory, const std::string& name) {
  checkName(name, directory.path());
  // A missing file counts as removed, and the directory is synced in that case too.
  if (::unlinkat(directory.fd(), name.c_str(), 0) != 0 && errno != ENOENT) {
    fail("Cannot remove file", join(directory.path(), name), errno);
  }
  if (::fsync(directory.fd()) != 0) fail("Cannot sync directory", directory.path(), errno);
}

}  // namespace orvane::platform
