// The orvane executable, as the build that contains this test made it (the
// optimised one that users run, in that build), taking input that is not
// what it should be: a preferences file that is not JSON, a phone's
// data-channel packet that is not JSON, and a control server behind a proxy
// that answers with an HTML error page. Malformed input is refused; it never
// ends the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/rig/sharing_test.h"
#include "platform/testing/child_process.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using ::testing::HasSubstr;

std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OrvaneExecutable, APreferencesFileThatIsNotJsonEndsTheStartWithItsReasonAndIsKept) {
  native::x11::testing::DesktopSession desktop(true);
  TestHome home;
  home.set("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress());
  home.set("ORVANE_LOGIND_BUS_ADDRESS", desktop.busAddress());
  const std::filesystem::path preferences = home.path() / "config" / "orvane" / "preferences.json";
  std::filesystem::create_directories(preferences.parent_path());
  std::ofstream(preferences) << "{";

  ChildProcess orvane({ORVANE_E2E_ORVANE});
  const std::optional<int> status = orvane.waitForExit(60s);
  ASSERT_TRUE(status.has_value()) << orvane.report();
  ASSERT_TRUE(WIFEXITED(*status)) << orvane.report();
  EXPECT_EQ(WEXITSTATUS(*status), 1) << orvane.report();
  const std::string errors = orvane.errorOutput();
  EXPECT_THAT(errors, HasSubstr("The application could not start: "));
  EXPECT_THAT(errors, HasSubstr("is not valid JSON"));
  EXPECT_EQ(contents(preferences), "{");
}

using OrvaneExecutableSharing = SharingTest;

TEST_F(OrvaneExecutableSharing, AProxysErrorPageAndAPacketThatIsNotJsonLeaveItSharing) {
  // Signed in with remote access on, then quit and started again as the
  // executable, which takes the session up and opens a standby room anew.
  ASSERT_NO_THROW(run->signIn());
  ASSERT_NO_THROW(run->turnOnRemoteAccess());
  const std::string firstLink = *run->server->latestPairingLink();
  run->restartAsExecutable(ORVANE_E2E_ORVANE);
  ASSERT_NO_THROW(run->expect("the executable's standby room",
                              [&] { return run->server->latestPairingLink() != firstLink; }, 60s));

  // A proxy in front of the control server answers the standby room's poll
  // with its own HTML page.
  run->server->failNextRequestUnder("/v1/pairings/");
  ASSERT_NO_THROW(run->expect("the proxy's error page", [&] { return run->server->answeredBadGateway(); }, 60s));

  ASSERT_NO_THROW(run->pairPhone());
  ASSERT_NO_THROW(run->joinRoom());
  ASSERT_NO_THROW(run->selectTestWindow());

  // One byte on the control channel that is no JSON text.
  run->phone->send(ValueMap{{"type", "send"}, {"label", "control"}, {"text", "{"}});

  // The phone still controls the window: a click lands in it, both halves
  // acknowledged as applied.
  const std::size_t mark = run->phone->mark();
  run->phone->send(ValueMap{{"type", "pointer"}, {"action", "down"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
  run->phone->send(ValueMap{{"type", "pointer"}, {"action", "up"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
  const auto acknowledged = [&](const std::string& control) {
    return run->phone->find("ack", mark, [&](const ValueMap& line) { return line.get("control") == Value(control); });
  };
  ASSERT_NO_THROW(run->expect("the click's acknowledgement", [&] { return acknowledged("pointer.up") != nullptr; }));
  EXPECT_EQ(acknowledged("pointer.down")->get("disposition"), Value("applied")) << run->story();
  EXPECT_EQ(acknowledged("pointer.up")->get("disposition"), Value("applied")) << run->story();
  std::vector<std::string> windowLines;
  EXPECT_TRUE(run->waitUntil([&] {
    while (auto line = run->testWindow->readLine(0ms)) windowLines.push_back(*line);
    return std::any_of(windowLines.begin(), windowLines.end(),
                       [](const std::string& l) { return l.starts_with("release 1 "); });
  })) << run->story();
  EXPECT_TRUE(run->executable->running()) << run->story();
}

}  // namespace
}  // namespace orvane::e2e
