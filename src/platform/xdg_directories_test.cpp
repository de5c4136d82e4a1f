/*
 * Tests the directory rules against made-up environments and the private folder check against real
 * folders. The first group passes a map as the lookup, so the process environment plays no part
 * and a missing key means an unset variable. The second group works in a temporary folder made for
 * each test, and changes modes, the umask and owners to reach both accepted and refused states.
 */
#include "platform/xdg_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>

#include "core/errors.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

using Environment = std::map<std::string, std::string>;

// The lookup owns its copy of the map, so the result outlives the argument. A key with an empty
// string counts as set but empty, which differs from a missing key.
XdgDirectories in(Environment environment) {
  return XdgDirectories([environment = std::move(environment)](const char* name) -> std::optional<std::string> {
    auto found = environment.find(name);
    if (found == environment.end()) return std::nullopt;
    return found->second;
  });
}

// Each case gives both homes, as the two variables are judged separately: with only XDG_DATA_HOME
// set to "/data" and no HOME, the data home is /data while the config home is none.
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

// The default replaces only an unset or empty variable. A trailing slash is kept, so "/a/" stays
// as written.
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
    // HOME is set in every case to show that it adds nothing to this list.
    Environment environment{{"HOME", "/home/u"}};
    if (c.value) environment["XDG_DATA_DIRS"] = *c.value;
    EXPECT_EQ(in(environment).dataDirectories(), c.expected) << c.value.value_or("(unset)");
  }
}

TEST(XdgDirectories, DataSearchPathIsTheDataHomeThenTheDataDirectories) {
  EXPECT_EQ(in({{"HOME", "/home/u"}, {"XDG_DATA_DIRS", "/opt/share"}}).dataSearchPath(),
            (std::vector<fs::path>{"/home/u/.local/share", "/opt/share"}));
  // Without a data home the path starts directly with the data directories.
  EXPECT_EQ(in({{"XDG_DATA_DIRS", "/opt/share"}}).dataSearchPath(), std::vector<fs::path>{"/opt/share"});
}

TEST(XdgDirectories, RuntimeDirectoryHasNoDefault) {
  EXPECT_EQ(in({{"XDG_RUNTIME_DIR", "/run/user/1000"}}).runtimeDirectory(), fs::path("/run/user/1000"));
  EXPECT_EQ(in({{"HOME", "/home/u"}}).runtimeDirectory(), std::nullopt);
  // A relative value counts as unset, and HOME does not stand in for it.
  EXPECT_EQ(in({{"XDG_RUNTIME_DIR", "relative/dir"}, {"HOME", "/home/u"}}).runtimeDirectory(), std::nullopt);
}

TEST(XdgDirectories, TheRuntimeReplacementIsThisUsersFolderInTheTemporaryFolder) {
  // The expected name ends in the effective user id, so for id 1000 it is orvane-runtime-1000.
  const std::string name = "orvane-runtime-" + std::to_string(::geteuid());
  EXPECT_EQ(in({{"TMPDIR", "/var/tmp/u"}}).runtimeReplacement("orvane-runtime"), fs::path("/var/tmp/u") / name);
  EXPECT_EQ(in({}).runtimeReplacement("orvane-runtime"), fs::path("/tmp") / name);
  EXPECT_EQ(in({{"TMPDIR", "relative"}}).runtimeReplacement("orvane-runtime"), fs::path("/tmp") / name);
  EXPECT_EQ(in({{"TMPDIR", ""}}).runtimeReplacement("orvane-runtime"), fs::path("/tmp") / name);
}

// Gives each test an empty folder of its own and removes it with its contents afterwards.
class PrivateFolder : public ::testing::Test {
 protected:
  PrivateFolder() {
    // mkdtemp writes the generated name over the X characters, so it needs a modifiable string.
    std::string pattern = (fs::temp_directory_path() / "orvane-xdg-XXXXXX").string();
    temp = ::mkdtemp(pattern.data());
  }
  ~PrivateFolder() override { fs::remove_all(temp); }

  fs::path temp;
};

// Uses lstat, so a link reports its own mode rather than its target's. A missing path gives 0,
// which lets a refused case that has nothing on disk compare equal before and after.
std::uint32_t modeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST_F(PrivateFolder, OnlyAFolderOfThisUsersAloneIsAccepted) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    bool accepted;
  };
  // Sets the mode with chmod, because the mode given to mkdir is filtered by the umask.
  const auto folder = [](mode_t mode) {
    return [mode](const fs::path& path) {
      ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
      ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    };
  };
  // With umask 0277, a mkdir of 0700 gives 0500, and the accepted result shows that the write bit
  // was restored. In the last case the parent is removed, so creating the folder has to fail.
  const std::vector<Case> cases{
      {"missing: made", [](const fs::path&) {}, true},
      {"made under a umask that takes the owner's write bit", [](const fs::path&) { ::umask(0277); }, true},
      {"this user's, 0700", folder(0700), true},
      {"this user's, 0755", folder(0755), false},
      {"this user's, 0710", folder(0710), false},
      {"this user's, 1700", folder(01700), false},
      {"a link to a folder of this user's",
       [this](const fs::path& path) {
         ASSERT_EQ(::mkdir((temp / "target").c_str(), 0700), 0);
         fs::create_symlink(temp / "target", path);
       },
       false},
      {"a file", [](const fs::path& path) { std::ofstream(path) << "x"; }, false},
      {"in a folder that does not exist", [](const fs::path& path) { fs::remove(path.parent_path()); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = temp / "case" / "runtime";
    // Clears what the previous case left, including the link's target, so that each one starts
    // from the same state.
    fs::remove_all(temp / "case");
    fs::remove_all(temp / "target");
    ASSERT_EQ(::mkdir((temp / "case").c_str(), 0700), 0);
    // Fixes the umask for the case and keeps the old value. It is restored at the end of each
    // round because a case may change it.
    const mode_t umask = ::umask(022);
    c.arrange(path);
    // Taken after the arrangement, to show that a refusal does not repair or alter what it found.
    const std::uint32_t before = modeOf(path);
    if (c.accepted) {
      EXPECT_NO_THROW(ensurePrivateFolder(path));
      EXPECT_EQ(modeOf(path), 0700u);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(path)));
    } else {
      EXPECT_THROW(ensurePrivateFolder(path), FileSystemException);
      EXPECT_EQ(modeOf(path), before) << "a refused folder is left as it was";
    }
    ::umask(umask);
  }
}

// The mode is a correct 0700, so the owner is the only reason to refuse. It holds for root as
// well, whom the permission bits would not stop.
TEST_F(PrivateFolder, AnotherUsersFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder to another user takes root";
  const fs::path path = temp / "runtime";
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_THROW(ensurePrivateFolder(path), FileSystemException);
}

}  // namespace
}  // namespace orvane::platform
