#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/async/fake/fake_loop.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/json_file_preferences.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::platform {
namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(JsonFilePreferencesTest, ValuesPersistInOneJsonFileWrittenPrivately) {
  FakeLoop loop;
  testing::TempDirectory temp;
  const std::string directory = temp.path() + "/config/orvane";
  {
    auto preferences = JsonFilePreferences::open(directory);
    EXPECT_TRUE(preferences->keys().empty());
    loop.resultOf(preferences->setString("b", "1"));
    loop.resultOf(preferences->setString("a", "two \"quoted\""));
    loop.resultOf(preferences->setString("b", "3"));
    loop.resultOf(preferences->remove("missing"));
  }
  EXPECT_EQ(readText(directory + "/preferences.json"), R"({"b":"3","a":"two \"quoted\""})");
  struct stat info {};
  ASSERT_EQ(::stat((directory + "/preferences.json").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  auto reopened = JsonFilePreferences::open(directory);
  EXPECT_EQ(reopened->keys(), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(reopened->getString("a"), "two \"quoted\"");
  loop.resultOf(reopened->remove("b"));
  EXPECT_EQ(JsonFilePreferences::open(directory)->getString("b"), std::nullopt);
}

TEST(JsonFilePreferencesTest, MalformedFilesAreRefused) {
  testing::TempDirectory temp;
  for (const std::string text : {"[]", "{\"a\":1}", "{\"a\":\"x\",\"a\":\"y\"}", "{", "{\"a\":{\"b\":\"c\"}}"}) {
    std::ofstream(temp.path() + "/preferences.json", std::ios::trunc) << text;
    EXPECT_THROW(JsonFilePreferences::open(temp.path()), FormatException) << text;
  }
}

TEST(JsonFilePreferencesTest, LinkedFileIsNotFollowed) {
  testing::TempDirectory temp;
  std::ofstream(temp.path() + "/elsewhere.json") << "{}";
  std::filesystem::create_symlink(temp.path() + "/elsewhere.json", temp.path() + "/preferences.json");
  EXPECT_THROW(JsonFilePreferences::open(temp.path()), FileSystemException);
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
  EXPECT_EQ(preferences.writeCount(), 3u);
}

}  // namespace
}  // namespace orvane::platform
