// The orvane executable, as the build that contains this test made it (the
// optimised one that users run, in that build), taking input that is not
// what it should be: a preferences file that is not JSON, a phone's
// data-channel packet that is not JSON, and a control server behind a proxy
// that answers with an HTML error page. Malformed input is refused; it never
// ends the process. And started where no one has logged in to a desktop
// session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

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
using ::testing::Not;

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

// Started as scripts/run starts it where no one has logged in to a desktop
// session: a display, but neither XDG_RUNTIME_DIR nor a session bus, and so
// no keyring. It keeps its runtime files in the private replacement folder
// (a second start finds the first there), and its start's restore names the
// keyring: the screen that says so goes with the one line on standard error,
// never a connection message.
TEST(OrvaneExecutable, WithoutALoginSessionItStartsAndNamesTheKeyringItCannotReach) {
  native::x11::testing::DesktopSession desktop(false);
  TestHome home;
  DevServerProcess server(ORVANE_E2E_DEVSERVER, home.path() / "server");
  home.set("ORVANE_SERVER_ORIGIN", server.origin());
  home.set("SSL_CERT_FILE", server.certificateAuthority().string());
  home.set("TMPDIR", home.path().string());
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS", "ORVANE_SECRET_STORE"}) {
    home.unset(name);
  }
  const std::string replacement = (home.path() / ("orvane-runtime-" + std::to_string(::geteuid()))).string();

  ChildProcess orvane({ORVANE_E2E_ORVANE});
  const auto keyringLine = [&] {
    return orvane.errorOutput().find("orvane: the keyring failed during start-up: The Secret Service is unavailable: ") !=
           std::string::npos;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!keyringLine() && orvane.running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(keyringLine()) << orvane.report();
  const std::string errors = orvane.errorOutput();
  const std::string warning =
      "orvane: XDG_RUNTIME_DIR is not set to an absolute path; using " + replacement + " in its place\n";
  EXPECT_EQ(errors.find(warning), errors.rfind(warning)) << errors;
  EXPECT_NE(errors.find(warning), std::string::npos) << errors;
  EXPECT_THAT(errors, Not(HasSubstr("Bad state")));

  ChildProcess second({ORVANE_E2E_ORVANE});
  const std::optional<int> forwarded = second.waitForExit(60s);
  ASSERT_TRUE(forwarded.has_value()) << second.report();
  EXPECT_TRUE(WIFEXITED(*forwarded) && WEXITSTATUS(*forwarded) == 0) << second.report();
  EXPECT_TRUE(orvane.running()) << orvane.report();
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
