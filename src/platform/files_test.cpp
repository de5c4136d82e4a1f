/*
 * Runs the file helpers against the real file system, mostly inside a TempDir that is deleted with
 * its contents when the case ends. The cases plant the entries a caller might meet by surprise
 * (links, a FIFO, a plain file where a directory is expected) and check that the helpers report or
 * refuse them. Files are opened by name relative to an already opened directory descriptor.
 */
#include "platform/files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "core/errors.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "orvane-files-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs the string's own writable buffer, and it
    // creates the directory for this user alone.
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(ApplicationSupportDirectory, IsOrvaneInTheDataFolder) {
  EXPECT_EQ(applicationSupportDirectoryFor(fs::path("/data")), fs::path("/data/Orvane"));
  EXPECT_THROW(applicationSupportDirectoryFor(std::nullopt), FileSystemException);
}

TEST(Files, StatDoesNotFollowLinks) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "abc";
  fs::create_directory(dir.path() / "sub");
  fs::create_symlink(dir.path() / "sub", dir.path() / "link");
  EXPECT_EQ(statNoFollow(dir.path() / "file").type, FileType::file);
  EXPECT_EQ(statNoFollow(dir.path() / "file").size, 3u);
  EXPECT_EQ(statNoFollow(dir.path() / "sub").type, FileType::directory);
  EXPECT_EQ(statNoFollow(dir.path() / "link").type, FileType::link);
  EXPECT_EQ(statNoFollow(dir.path() / "missing").type, FileType::notFound);
  // Going below a regular file gives ENOTDIR rather than ENOENT; both must come back as notFound.
  EXPECT_EQ(statNoFollow(dir.path() / "file" / "below").type, FileType::notFound);
}

TEST(Files, CreateDirectoriesMakesPrivateParentsAndRefusesFiles) {
  TempDir dir;
  const auto deep = dir.path() / "a" / "b" / "c";
  createDirectories(deep);
  // The repeat must succeed: directories that already exist are no error.
  createDirectories(deep);
  EXPECT_EQ(statNoFollow(deep).type, FileType::directory);
  // 077 selects the group and other bits, so 0700 gives 0 while 0755 would give 055.
  EXPECT_EQ(statNoFollow(dir.path() / "a").mode & 077, 0u);
  std::ofstream(dir.path() / "plain") << "x";
  EXPECT_THROW(createDirectories(dir.path() / "plain" / "below"), FileSystemException);
}

TEST(Files, PlantedFifoIsRefusedWithoutBlocking) {
  TempDir dir;
  // A plain open of a FIFO waits for a peer, and none comes here, so a blocking helper would hang
  // the test.
  ASSERT_EQ(::mkfifo((dir.path() / "planted").c_str(), 0600), 0);
  const UniqueFd directory = openDirectoryNoFollow(dir.path());
  EXPECT_THROW(openExistingFileAt(directory, "planted"), FileSystemException);
  for (auto mode : {OpenMode::readOnly, OpenMode::append, OpenMode::truncate}) {
    EXPECT_THROW(openFileAt(directory, "planted", mode), FileSystemException);
  }
  const UniqueFd file = openFileAt(directory, "regular", OpenMode::createExclusive);
  // The descriptor of a regular file must come back in blocking mode.
  EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_NONBLOCK, 0);
}

TEST(Files, OpenRelativeToDirectoryNeverFollowsLinks) {
  TempDir dir;
  fs::create_directory(dir.path() / "real");
  fs::create_symlink(dir.path() / "real", dir.path() / "linked");
  EXPECT_THROW(openDirectoryNoFollow(dir.path() / "linked"), FileSystemException);

  const UniqueFd directory = openDirectoryNoFollow(dir.path() / "real");
  {
    const UniqueFd file = openFileAt(directory, "log", OpenMode::createExclusive);
    writeAll(file, Bytes{'h', 'i'});
    syncFile(file);
  }
  // The mode holds permission bits without the file type, else this would read 0100600.
  EXPECT_EQ(statAt(directory, "log").mode, 0600u);
  EXPECT_THROW(openFileAt(directory, "log", OpenMode::createExclusive), FileSystemException);
  {
    const UniqueFd file = openFileAt(directory, "log", OpenMode::append);
    writeAll(file, Bytes{'!'});
  }
  EXPECT_EQ(readAll(openFileAt(directory, "log", OpenMode::readOnly), 100), (Bytes{'h', 'i', '!'}));
  // Three bytes against a cap of 2 must throw, not return a shortened result.
  EXPECT_THROW(readAll(openFileAt(directory, "log", OpenMode::readOnly), 2), FileSystemException);

  // The target exists and is readable, so a refusal can come only from the link itself.
  fs::create_symlink(dir.path() / "real" / "log", dir.path() / "real" / "alias");
  EXPECT_EQ(statAt(directory, "alias").type, FileType::link);
  for (auto mode : {OpenMode::readOnly, OpenMode::append, OpenMode::truncate}) {
    EXPECT_THROW(openFileAt(directory, "alias", mode), FileSystemException);
  }
  fs::create_directory(dir.path() / "real" / "subdir");
  EXPECT_THROW(openFileAt(directory, "subdir", OpenMode::readOnly), FileSystemException);
  EXPECT_THROW(openFileAt(directory, "../escape", OpenMode::truncate), ArgumentError);

  renameAt(directory, "log", "renamed");
  unlinkAt(directory, "alias");
  auto names = listDirectory(directory);
  // The order of directory entries is unspecified, so they are sorted before the comparison.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"renamed", "subdir"}));
  EXPECT_THROW(unlinkAt(directory, "missing"), FileSystemException);
}

}  // namespace
}  // namespace orvane::platform
