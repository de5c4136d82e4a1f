/*
 * Covers the parts that need no desktop: converting URIs, answering when the bus cannot be
 * reached, and finding the downloads folder from the environment and user-dirs.dirs.
 */
#include "platform/save_file/portal_save_file_chooser.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <unistd.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::platform {
namespace {

TEST(PortalSaveFileChooserTest, FileUrisBecomeLocalPaths) {
  EXPECT_EQ(pathOfFileUri("file:///home/ada/Downloads/orvane%20report.log"),
            std::filesystem::path("/home/ada/Downloads/orvane report.log"));
  EXPECT_EQ(pathOfFileUri("file://host/share/x"), std::nullopt);
  EXPECT_EQ(pathOfFileUri("https://example.com/x"), std::nullopt);
  // An escape cut off after one digit, then one that decodes to a NUL byte; both are refused.
  EXPECT_EQ(pathOfFileUri("file:///a%2"), std::nullopt);
  EXPECT_EQ(pathOfFileUri("file:///a%00b"), std::nullopt);
}

TEST(PortalSaveFileChooserTest, WithoutABusThePortalIsUnavailable) {
  FakeLoop loop;
  PortalSaveFileChooser chooser("unix:path=/nonexistent/orvane-test-bus");
  auto choice = chooser.choose({"Orvane diagnostic report", "orvane-diagnostics-export.log", "text/plain"});
  // The answer is posted from a real thread, so real time has to pass before the fake loop can run
  // it. 500 rounds of 10 ms cap the wait at about five seconds.
  for (int i = 0; i < 500 && !choice.isDone(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop.runUntilIdle();
  }
  ASSERT_TRUE(choice.isDone());
  EXPECT_EQ(choice.get().outcome, SaveFileOutcome::unavailable);
}

TEST(PortalSaveFileChooserTest, DownloadsFolderFollowsTheUserDirsFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("orvane-xdg-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
  setenv("HOME", "/home/ada", 1);
  // user-dirs.dirs does not exist yet, so this is the fallback under HOME.
  EXPECT_EQ(userDownloadsDirectory(), std::filesystem::path("/home/ada/Downloads"));
  {
    std::ofstream out(dir / "user-dirs.dirs");
    out << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Telechargements\"\n";
  }
  EXPECT_EQ(userDownloadsDirectory(), std::filesystem::path("/home/ada/Telechargements"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::platform
