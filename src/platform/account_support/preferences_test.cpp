/*
 * Checks the JSON file store through what it leaves on disk and what a second store reads back,
 * and checks how the in-memory fake behaves when a write fails. The fixture pairs a fake loop with
 * an inline worker; the worker test instead takes a real loop and a separate worker, so that it
 * can hold the file work back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "core/async/asio_loop.h"
#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/json_file_preferences.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::platform {
namespace {

// A missing file reads as an empty text, so a comparison with the expected JSON fails instead of
// throwing.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class JsonFilePreferencesTest : public ::testing::Test {
 protected:
  std::shared_ptr<JsonFilePreferences> open(const std::string& directory) {
    return JsonFilePreferences::open(worker, directory);
  }

  FakeLoop loop;
  std::shared_ptr<FileWorker> worker = FileWorker::createInline();
  testing::TempDirectory temp;
};

TEST_F(JsonFilePreferencesTest, ValuesPersistInOneJsonFileWrittenPrivately) {
  const std::string directory = temp.path() + "/config/orvane";
  {
    auto preferences = open(directory);
    EXPECT_TRUE(preferences->keys().empty());
    loop.resultOf(preferences->setString("b", "1"));
    loop.resultOf(preferences->setString("a", "two \"quoted\""));
    // Setting "b" again changes its value but not its place, so it still comes before "a" in the
    // file.
    loop.resultOf(preferences->setString("b", "3"));
    loop.resultOf(preferences->remove("missing"));
  }
  EXPECT_EQ(readText(directory + "/preferences.json"), R"({"b":"3","a":"two \"quoted\""})");
  struct stat info {};
  ASSERT_EQ(::stat((directory + "/preferences.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // The first store went out of scope above, so these values can come from the file alone.
  auto reopened = open(directory);
  EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(reopened->getString("a"), "two \"quoted\"");
  loop.resultOf(reopened->remove("b"));
  EXPECT_EQ(open(directory)->getString("b"), std::nullopt);
}

TEST_F(JsonFilePreferencesTest, ChangesMadeTogetherAreAllKeptInOrder) {
  auto preferences = open(temp.path());
  auto first = preferences->setString("a", "1");
  auto second = preferences->setString("b", "2");
  auto third = preferences->remove("a");
  // Waiting for the last change is enough: changes run in order, so the two before it must be done
  // by then.
  loop.resultOf(third);
  EXPECT_TRUE(first.isDone() && second.isDone());
  EXPECT_EQ(open(temp.path())->keys(), std::vector<std::string>{"b"});
}

TEST_F(JsonFilePreferencesTest, MalformedFilesAreRefused) {
  // In turn: not an object, a number as value, a repeated key, a truncated object and a nested
  // object.
  for (const std::string text : {"[]", "{\"a\":1}", "{\"a\":\"x\",\"a\":\"y\"}", "{", "{\"a\":{\"b\":\"c\"}}"}) {
    std::ofstream(temp.path() + "/preferences.json", std::ios::trunc) << text;
    EXPECT_THROW(open(temp.path()), FormatException) << text;
  }
}

TEST_F(JsonFilePreferencesTest, LinkedFileIsNotFollowed) {
  std::ofstream(temp.path() + "/elsewhere.json") << "{}";
  // The target holds valid empty preferences, so the link itself must be what makes open() fail.
  std::filesystem::create_symlink(temp.path() + "/elsewhere.json", temp.path() + "/preferences.json");
  EXPECT_THROW(open(temp.path()), FileSystemException);
}

TEST(JsonFilePreferencesWorkerTest, FileWorkRunsOnTheWorkerNotTheLoop) {
  AsioLoop loop;
  testing::TempDirectory temp;
  auto worker = FileWorker::create();
  auto preferences = JsonFilePreferences::open(worker, temp.path());
  // The worker is busy, as with a slow home folder.
  std::promise<void> release;
  // The worker waits on this promise, which keeps the write of "a" queued behind it.
  auto busy = worker->run<void>([wait = release.get_future().share()] { wait.wait(); }, std::chrono::seconds(30), "busy");
  auto writing = preferences->setString("a", "1");
  EXPECT_FALSE(writing.isDone());
  EXPECT_FALSE(std::filesystem::exists(temp.path() + "/preferences.json")) << "the loop thread did the file work";
  // Release before running the loop, or the write would stay behind the blocked job.
  release.set_value();
  loop.runUntilComplete(writing);
  EXPECT_EQ(preferences->getString("a"), "1");
  EXPECT_EQ(readText(temp.path() + "/preferences.json"), R"({"a":"1"})");
}

TEST(FakePreferencesTest, FailedWriteLeavesValuesUnchanged) {
  FakeLoop loop;
  FakePreferences preferences;
  preferences.failWrite(2);
  loop.resultOf(preferences.setString("a", "1"));
  EXPECT_THROW(loop.resultOf(preferences.setString("a", "2")), FileSystemException);
  EXPECT_EQ(preferences.getString("a"), "1");
  loop.resultOf(preferences.remove("a"));
  EXPECT_EQ(preferences.keys().size(), 0u);
  // The failed write counts too: one set, one failed set and one removal make three.
  EXPECT_EQ(preferences.writeCount(), 3u);
}

}  // namespace
}  // namespace orvane::platform
