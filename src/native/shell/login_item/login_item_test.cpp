/*
 * Runs the login item against real files in a temporary folder: the fixture makes a small
 * executable script, which is never started, and the tests look at the entry's text, its mode and
 * the reported state. Several cases first put the disk in a certain state and then build an item
 * on it, since state() reads the entry from disk at each call.
 */
#include "native/shell/login_item/login_item.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "native/shell/xdg/xdg_files.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;

struct Autostart : ::testing::Test {
  platform::testing::TempDirectory temp;
  fs::path config = fs::path(temp.path()) / "config";
  // Unquoted in an Exec line, this path would be cut at the space in "bin dir".
  fs::path program = fs::path(temp.path()) / "bin dir" / "orvane";

  Autostart() {
    fs::create_directories(program.parent_path());
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
  }

  std::string entryText() {
    return readSmallFile(config / "autostart", AutostartLoginItem::kEntryName, 65536).value_or("");
  }
};

TEST_F(Autostart, Transitions) {
  AutostartLoginItem item(config, program.string());
  struct Step {
    const char* what;
    std::function<void()> before;
    bool enable;
    std::string stateBefore;
    std::string stateAfter;
  };
  // The steps share one entry on disk, so their order matters. In the third the program is gone:
  // disabling leaves not-found alone and the entry stays. That is why the fourth, which only moves
  // the program back to its first path, finds the state enabled before it calls anything.
  std::vector<Step> steps{
      {"enable from nothing", [] {}, true, "disabled", "enabled"},
      {"enable again changes nothing", [] {}, true, "enabled", "enabled"},
      {"program gone, disabling does nothing", [&] { fs::rename(program, program.string() + ".old"); }, false,
       "not-found", "not-found"},
      {"program back at a new place, enabling rewrites", [&] { fs::rename(program.string() + ".old", program); },
       true, "enabled", "enabled"},
      {"disable", [] {}, false, "enabled", "disabled"},
      {"disable again changes nothing", [] {}, false, "disabled", "disabled"},
  };
  for (const auto& step : steps) {
    step.before();
    EXPECT_EQ(item.state(), step.stateBefore) << step.what;
    auto result = setLaunchAtLogin(item, step.enable);
    EXPECT_EQ(result.state, step.stateAfter) << step.what;
    EXPECT_FALSE(result.failure) << step.what;
  }
}

TEST_F(Autostart, EntryRunsTheQuotedAbsolutePathAndIsReadBack) {
  AutostartLoginItem item(config, program.string());
  item.enable();
  EXPECT_NE(entryText().find("Exec=\"" + program.string() + "\"\n"), std::string::npos) << entryText();
  EXPECT_EQ(item.state(), "enabled");
  struct stat info {};
  ASSERT_EQ(::stat((config / "autostart" / AutostartLoginItem::kEntryName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Autostart, APathCannotAddKeysToTheEntry) {
  // A line break in the path must not end the Exec value.
  fs::path injecting = program.parent_path() / "orvane\nHidden=true\nX-Injected=";
  std::ofstream(injecting) << "#!/bin/sh\n";
  fs::permissions(injecting, fs::perms::owner_all);
  AutostartLoginItem item(config, injecting.string());
  // Enabled also shows the round trip: execProgram() must give back the path with its real line
  // breaks, or the access check would not find the file.
  EXPECT_EQ(setLaunchAtLogin(item, true).state, "enabled");
  EXPECT_EQ(desktopEntryValue(entryText(), "Hidden"), std::nullopt) << entryText();
  EXPECT_EQ(desktopEntryValue(entryText(), "X-Injected"), std::nullopt) << entryText();

  // Other control characters have no escape in an entry: the path is refused.
  fs::path unwritable = program.parent_path() / "orvane\x01";
  std::ofstream(unwritable) << "#!/bin/sh\n";
  fs::permissions(unwritable, fs::perms::owner_all);
  // The entry from the first half has to go first: from enabled, setLaunchAtLogin() would not call
  // enable() and no refusal could be seen.
  ASSERT_EQ(setLaunchAtLogin(item, false).state, "disabled");
  AutostartLoginItem refused(config, unwritable.string());
  auto result = setLaunchAtLogin(refused, true);
  EXPECT_EQ(result.state, "disabled");
  EXPECT_TRUE(result.failure);
}

TEST_F(Autostart, EntryTurnedOffByTheDesktopCountsAsDisabled) {
  fs::create_directories(config / "autostart");
  std::ofstream(config / "autostart" / AutostartLoginItem::kEntryName)
      << "[Desktop Entry]\nExec=" << program.string() << "\nX-GNOME-Autostart-enabled=false\n";
  AutostartLoginItem item(config, program.string());
  // The switched-off key is checked before Exec. Otherwise the unquoted path, cut at its space,
  // would give not-found.
  EXPECT_EQ(item.state(), "disabled");
  EXPECT_EQ(setLaunchAtLogin(item, true).state, "enabled");
}

TEST_F(Autostart, UnusableFolder) {
  AutostartLoginItem noHome(std::nullopt, program.string());
  EXPECT_EQ(noHome.state(), "unavailable");
  auto result = setLaunchAtLogin(noHome, true);
  EXPECT_EQ(result.state, "unavailable");
  EXPECT_FALSE(result.failure) << "nothing is tried from unavailable";

  fs::create_directories(config);
  std::ofstream(config / "autostart") << "a file";
  AutostartLoginItem blocked(config, program.string());
  // A plain file stands where the folder should be, which differs from a missing folder: that
  // would be disabled.
  EXPECT_EQ(blocked.state(), "unavailable");
}

TEST_F(Autostart, WriteFailureIsReportedWithTheStateAfter) {
  fs::create_directories(config / "autostart");
  AutostartLoginItem unknownProgram(config, std::nullopt);
  auto result = setLaunchAtLogin(unknownProgram, true);
  // enable() throws before it writes, so the folder stays empty and the state read afterwards is
  // still disabled.
  EXPECT_EQ(result.state, "disabled");
  ASSERT_TRUE(result.failure);
}

}  // namespace
}  // namespace orvane::shell
