#include "platform/xdg_directories.h"

#include <gtest/gtest.h>

#include <map>

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

XdgDirectories in(Environment environment) {
  return XdgDirectories([environment = std::move(environment)](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

TEST(XdgDirectories, HomesFollowTheirVariableThenHomeAndIgnoreRelativeValues) {
  struct Case {
    Environment environment;
    std::optional<fs::path> dataHome;
    std::optional<fs::path> configHome;
  };
  const std::vector<Case> cases{
      {{{"XDG_DATA_HOME", "/data"}, {"XDG_CONFIG_HOME", "/config"}, {"HOME", "/home/u"}}, "/data", "/config"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
      {{{"XDG_DATA_HOME", "relative"}, {"XDG_CONFIG_HOME", "./config"}, {"HOME", "/home/u"}},
       "/home/u/.local/share",
       "/home/u/.config"},
      {{{"XDG_DATA_HOME", ""}, {"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share", "/home/u/.config"},
      {{{"XDG_DATA_HOME", "/data"}}, "/data", std::nullopt},
      {{}, std::nullopt, std::nullopt},
      {{{"HOME", "relative"}}, std::nullopt, std::nullopt},
      {{{"XDG_DATA_HOME", "data"}, {"HOME", ""}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto xdg = in(c.environment);
    EXPECT_EQ(xdg.dataHome(), c.dataHome);
    EXPECT_EQ(xdg.configHome(), c.configHome);
  }
}

TEST(XdgDirectories, DataDirectoriesKeepAbsoluteEntriesInOrderWithTheStandardDefault) {
  struct Case {
    std::optional<std::string> value;
    std::vector<fs::path> expected;
  };
  const std::vector<Case> cases{
      {std::nullopt, {"/usr/local/share", "/usr/share"}},
      {"", {"/usr/local/share", "/usr/share"}},
      {"/opt/share:/usr/share", {"/opt/share", "/usr/share"}},
      {"relative:/b::./c:/a/", {"/b", "/a/"}},
      // Set, but with nothing valid: no directories rather than the default.
      {"relative", {}},
  };
  for (const auto& c : cases) {
    Environment environment{{"HOME", "/home/u"}};
    if (c.value) environment["XDG_DATA_DIRS"] = *c.value;
    EXPECT_EQ(in(environment).dataDirectories(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(XdgDirectories, DataSearchPathIsTheDataHomeThenTheDataDirectories) {
  EXPECT_EQ(in({{"HOME", "/home/u"}, {"XDG_DATA_DIRS", "/opt/share"}}).dataSearchPath(),
            (std::vector<fs::path>{"/home/u/.local/share", "/opt/share"}));
  EXPECT_EQ(in({{"XDG_DATA_DIRS", "/opt/share"}}).dataSearchPath(), std::vector<fs::path>{"/opt/share"});
}

TEST(XdgDirectories, RuntimeDirectoryHasNoDefault) {
  EXPECT_EQ(in({{"XDG_RUNTIME_DIR", "/run/user/1000"}}).runtimeDirectory(), fs::path("/run/user/1000"));
  EXPECT_EQ(in({{"HOME", "/home/u"}}).runtimeDirectory(), std::nullopt);
  EXPECT_EQ(in({{"XDG_RUNTIME_DIR", "relative/dir"}, {"HOME", "/home/u"}}).runtimeDirectory(), std::nullopt);
}

}  // namespace
}  // namespace orvane::platform
