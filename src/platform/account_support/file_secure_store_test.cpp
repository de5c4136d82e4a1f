/*
 * Checks the store against a real temporary directory, looking at modes, links and names on disk
 * as well as at the results. Most tests use an inline worker with a fake loop; the worker test
 * needs a real worker and a real loop to show which side does the file work.
 */
#include "platform/account_support/file_secure_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/async/asio_loop.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

class FileSecureStoreTest : public ::testing::Test {
 protected:
  // The parent directories do not exist at first, so the store has to create the whole path.
  std::string storePath() const { return temp.path() + "/data/orvane/secrets"; }
  unsigned modeOf(const std::string& path) const {
    // lstat reports on a link itself, so a link in place of the expected file would not pass with
    // its target's mode. The mask keeps the special bits as well as the permissions.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }
  // Gives "none" when the read succeeds, so a comparison with an error code then fails. Exceptions
  // of other types are not caught and end the test.
  std::string failureCode(const Future<std::optional<std::string>>& future) {
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const PlatformException& error) {
      return error.code();
    }
    return "none";
  }

  FakeLoop loop;
  testing::TempDirectory temp;
  // Must stay below temp, because members are initialised in order and storePath() reads temp.
  FileSecureStore store{storePath(), FileWorker::createInline()};
};

TEST_F(FileSecureStoreTest, ItemsRoundTripAndMissingItemsReadAsNone) {
  EXPECT_EQ(loop.resultOf(store.get("svc", "k")), std::nullopt);
  // Removing an item that was never stored succeeds.
  loop.resultOf(store.remove("svc", "k"));

  loop.resultOf(store.put("svc", "k", "first"));
  loop.resultOf(store.put("svc", "k", "second"));
  loop.resultOf(store.put("svc", "other", "x"));
  EXPECT_EQ(loop.resultOf(store.get("svc", "k")), "second");

  loop.resultOf(store.remove("svc", "k"));
  EXPECT_EQ(loop.resultOf(store.get("svc", "k")), std::nullopt);
  EXPECT_EQ(loop.resultOf(store.get("svc", "other")), "x");
}

TEST_F(FileSecureStoreTest, DirectoryIsPrivateAndFilesAreOwnerOnlyWithNoTemporaryLeft) {
  loop.resultOf(store.put("svc", "k", "secret"));
  EXPECT_EQ(modeOf(storePath()), 0700u);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(storePath())) names.push_back(entry.path().filename());
  // A leftover temporary file would make this two. It is an ASSERT because names[0] is read next.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(modeOf(storePath() + "/" + names[0]), 0600u);
}

TEST_F(FileSecureStoreTest, WiderDirectoryModeIsNarrowed) {
  fs::create_directories(storePath());
  // This is mode 0744, which lets others list the directory.
  fs::permissions(storePath(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  loop.resultOf(store.put("svc", "k", "secret"));
  EXPECT_EQ(modeOf(storePath()), 0700u);
}

TEST_F(FileSecureStoreTest, LinksAreNeverFollowed) {
  loop.resultOf(store.put("svc", "k", "secret"));
  const std::string item = storePath() + "/" + FileSecureStore::itemFileName("svc", "link");
  const std::string outside = temp.path() + "/outside";
  std::ofstream(outside) << "planted";
  fs::create_symlink(outside, item);
  // The link's target is readable, so only the refusal to follow links can make this fail.
  EXPECT_EQ(failureCode(store.get("svc", "link")), kSecureStoreFailed);

  // Writing over the link replaces the link itself, never its target.
  loop.resultOf(store.put("svc", "link", "mine"));
  EXPECT_FALSE(fs::is_symlink(item));
  std::ifstream planted(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "planted");
}

TEST_F(FileSecureStoreTest, LinkedStoreDirectoryIsRefused) {
  const std::string real = temp.path() + "/real";
  fs::create_directories(real);
  // Only the parents are real directories; the last part of the path must be free for the link.
  fs::create_directories(fs::path(storePath()).parent_path());
  fs::create_directory_symlink(real, storePath());
  EXPECT_EQ(failureCode(store.get("svc", "k")), kSecureStoreFailed);
}

TEST(FileSecureStoreWorkerTest, FileWorkRunsOnTheWorkerNotTheLoop) {
  AsioLoop loop;
  testing::TempDirectory temp;
  auto worker = FileWorker::create();
  FileSecureStore store(temp.path() + "/secrets", worker);
  // The worker is busy, as with a slow home folder.
  std::promise<void> release;
  // The shared future can be copied, so the lambda holding it can be copied too. The job blocks
  // the worker until release is set.
  auto busy = worker->run<void>([wait = release.get_future().share()] { wait.wait(); }, std::chrono::seconds(30), "busy");
  auto writing = store.put("svc", "k", "v");
  EXPECT_FALSE(writing.isDone());
  // Creating the directory is the first step of a put, so its absence shows that the work has not
  // begun.
  EXPECT_FALSE(fs::exists(temp.path() + "/secrets")) << "the loop thread did the file work";
  release.set_value();
  loop.runUntilComplete(writing);
  EXPECT_EQ(loop.runUntilComplete(store.get("svc", "k")), "v");
}

TEST_F(FileSecureStoreTest, ItemNamesAreUnambiguousAndSafe) {
  // Unescaped, both pairs would give "a~b~c".
  EXPECT_NE(FileSecureStore::itemFileName("a~b", "c"), FileSecureStore::itemFileName("a", "b~c"));
  // The first dot becomes %2E, the second stays, and each slash becomes %2F.
  EXPECT_EQ(FileSecureStore::itemFileName("../x", "a/b"), "%2E.%2Fx~a%2Fb");
  EXPECT_EQ(FileSecureStore::itemFileName("pellidor_account", "pellidor.account_session.v1"),
            "pellidor_account~pellidor.account_session.v1");
  // With the separator this makes 304 bytes, over the limit of 255.
  EXPECT_THROW(FileSecureStore::itemFileName("svc", std::string(300, 'k')), ArgumentError);
  EXPECT_THROW(FileSecureStore::itemFileName("", "k"), ArgumentError);
}

}  // namespace
}  // namespace orvane::platform
