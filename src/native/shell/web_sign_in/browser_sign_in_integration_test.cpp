// The web sign-in through the real opener: xdg-open is a script on PATH.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "native/shell/testing/loop_waits.h"
#include "native/shell/testing/reply_error_code.h"
#include "native/shell/web_sign_in/web_sign_in_bridge.h"
#include "platform/account_support/testing/temp_directory_testing.h"
#include "platform/browser_opener.h"

namespace orvane::shell {
namespace {

// Drives a sign-in from the channel call to its reply, with a shell script in the browser's place.
// The fixture puts a temporary bin directory first on PATH, connects two messengers and registers
// the native side with a counting sheet. A test writes its script, calls authenticate and runs the
// loop until the reply or the script's report is there. No browser sends a callback, so the test
// delivers one through the router itself.
const std::string kState(43, 'S');
// A different letter from the state's, so that a mix-up of the two would show in the reply.
const std::string kReceipt(43, 'r');

// Drops onCancel, so no test here can end a sign-in from the sheet; the counts tell whether it was
// left up.
struct CountingSheet final : SignInSheet {
  int shown = 0;
  int dismissed = 0;
  void show(std::function<void()>) override { ++shown; }
  void dismiss() override { ++dismissed; }
};

struct SystemBrowserSignIn : ::testing::Test {
  platform::testing::TempDirectory home;
  // An unset PATH is saved as an empty string, because a std::string cannot be made from null.
  std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  // Members go in reverse order, so the loop outlives the messengers, the openings and the sign-in
  // below it.
  AsioLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::shared_ptr<CountingSheet> sheet = std::make_shared<CountingSheet>();
  platform::OpenBrowser xdgOpen = platform::xdgOpenBrowser();
  std::vector<Future<void>> openings;
  BrowserSignIn signIn;

  SystemBrowserSignIn() {
    std::filesystem::create_directories(home.path() + "/bin");
    ::setenv("PATH", (home.path() + "/bin:/usr/bin:/bin").c_str(), 1);
    std::tie(library, native) = Messenger::createPair();
    // Presenting is always allowed, and each opening is also kept here for the destructor to wait
    // on.
    signIn = registerBrowserSignIn(native, [] { return true; }, sheet, [this](std::string address) {
      openings.push_back(xdgOpen(std::move(address)));
      return openings.back();
    });
  }
  // The opener's worker reports back to the loop: it must be done before the
  // loop goes.
  ~SystemBrowserSignIn() override {
    for (const auto& opening : openings) {
      EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return opening.isDone(); }, std::chrono::seconds(60)));
    }
    ::setenv("PATH", savedPath.c_str(), 1);
  }

  void opener(const std::string& body) {
    const std::string path = home.path() + "/bin/xdg-open";
    // The temporary stream closes at the end of the statement; a script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
  }

  // The arguments have to agree with each other: the URL lies on serverOrigin and repeats the
  // state, or the request would be refused before the opener runs.
  Future<Value> authenticate() {
    return MethodChannel(library, kWebSignInChannel)
        .invokeMethod("authenticate",
                      Value(ValueMap{{"operationId", Value(std::string(43, 'o'))},
                                     {"authorizationUrl",
                                      Value("https://id.example.test/v1/auth/apple/web/authorize?challengeId="
                                            "7c9e6679-7425-40de-944b-e07fc1f90ae7&state=" + kState)},
                                     {"serverOrigin", Value("https://id.example.test")},
                                     {"state", Value(kState)}}));
  }
};

TEST_F(SystemBrowserSignIn, NoBrowserEndsTheSignInAsUnavailable) {
  opener("exit 3");
  auto reply = authenticate();
  ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return reply.isDone(); }, std::chrono::seconds(60)));
  // The script's failure reaches the session as notStarted, which the coordinator answers as
  // unavailable.
  EXPECT_EQ(testing::replyErrorCode(reply), "apple_web_unavailable");
  EXPECT_EQ(sheet->dismissed, sheet->shown);
}

TEST_F(SystemBrowserSignIn, TheOpenerGetsNoDescriptorOfOurs) {
  // A descriptor without close-on-exec, as a socket made by a library might be.
  const int opened = ::open("/dev/null", O_RDONLY);
  // F_DUPFD gives the lowest free number from 200 up, with close-on-exec off. The high number
  // keeps it apart from descriptors the shell opens for itself.
  const int held = ::fcntl(opened, F_DUPFD, 200);
  ::close(opened);
  ASSERT_GE(held, 200);
  const std::string report = home.path() + "/descriptor";
  // The report is written under another name and then moved, so once it exists both of its lines
  // are complete.
  opener("{ if [ -e /proc/self/fd/" + std::to_string(held) + " ]; then echo open; else echo closed; fi;" +
         " echo \"$1\"; } > " + report + ".part && mv " + report + ".part " + report);
  auto reply = authenticate();
  const auto written = [&] { return std::filesystem::exists(report); };
  // The report also proves that the session has started; a callback delivered earlier could find
  // no current session and be dropped.
  ASSERT_TRUE(testing::runUntilBounded(loop, written, std::chrono::seconds(60)));
  signIn.callbacks->deliver("orvane-auth://apple/callback?receipt=" + kReceipt + "&state=" + kState);
  ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return reply.isDone(); }, std::chrono::seconds(60)));
  EXPECT_EQ(reply.get(), Value(ValueMap{{"receipt", Value(kReceipt)}, {"state", Value(kState)}}));
  std::ifstream lines(report);
  std::string seen;
  std::string address;
  std::getline(lines, seen);
  std::getline(lines, address);
  EXPECT_EQ(seen, "closed");
  // Searching backwards from position 0 only tests the start of the address, so the query is left
  // unchecked.
  EXPECT_EQ(address.rfind("https://id.example.test/v1/auth/apple/web/authorize?", 0), 0u) << address;
  ::close(held);
}

}  // namespace
}  // namespace orvane::shell
