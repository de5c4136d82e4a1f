// Openers found on PATH, run without a shell and waited for only briefly.
#include "platform/browser_opener.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/async/asio_loop.h"
#include "platform/account_support/testing/temp_directory_testing.h"

namespace orvane::platform {
namespace {

// Openers are scripts in a directory on PATH; the working directory holds a
// planted script of the same name that must never run.
class BrowserOpenerTest : public ::testing::Test {
 protected:
  BrowserOpenerTest() : bin(home.path() + "/bin"), work(home.path() + "/work") {
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(work);
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
    savedDirectory = std::filesystem::current_path();
    std::filesystem::current_path(work);
    // The empty entry names the working directory.
    ::setenv("PATH", (":" + bin + ":/usr/bin:/bin").c_str(), 1);
    script(work + "/orvane-test-opener", "touch " + home.path() + "/planted-ran");
  }
  ~BrowserOpenerTest() override {
    std::filesystem::current_path(savedDirectory);
    ::setenv("PATH", savedPath.c_str(), 1);
    std::ifstream pidFile(home.path() + "/pid");
    pid_t pid = 0;
    if (pidFile >> pid && pid > 0) ::kill(pid, SIGTERM);
  }

  static void script(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
  }
  bool exists(const std::string& name) const { return std::filesystem::exists(home.path() + "/" + name); }

  AsioLoop loop;
  testing::TempDirectory home;
  std::string bin;
  std::string work;
  std::string savedPath;
  std::filesystem::path savedDirectory;
};

TEST_F(BrowserOpenerTest, OpenerFromPathIsNotWaitedForOnceTheBrowserRuns) {
  // Stays, as an opener does that runs the browser itself.
  script(bin + "/orvane-test-opener", "echo \"$1\" > " + home.path() + "/opened\necho $$ > " + home.path() +
                                          "/pid\nexec sleep 60");
  loop.runUntilComplete(browserOpener("orvane-test-opener")("https://example.com/a"));
  std::ifstream opened(home.path() + "/opened");
  std::string address;
  opened >> address;
  EXPECT_EQ(address, "https://example.com/a");
  EXPECT_FALSE(exists("planted-ran"));
}

TEST_F(BrowserOpenerTest, FailingOrMissingOpenerFails) {
  script(bin + "/orvane-test-opener", "exit 3");
  auto failing = browserOpener("orvane-test-opener")("https://example.com/a");
  loop.runUntil([&] { return failing.isDone(); });
  EXPECT_TRUE(failing.hasError());
  auto missing = browserOpener("orvane-test-missing-opener")("https://example.com/a");
  loop.runUntil([&] { return missing.isDone(); });
  EXPECT_TRUE(missing.hasError());
  EXPECT_FALSE(exists("planted-ran"));
}

}  // namespace
}  // namespace orvane::platform
