/*
 * Runs the display name provider over a pair of connected messengers, with a fake native shell
 * answering at the far end. The tests cover the order of fallbacks and the clean-up of the text, a
 * reply of the wrong type, and lookups made while another client listens on the same channel.
 */
#include "app/account_wiring/display_name.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/host_app_control_bridge.h"
#include "host/shell_channels/shell_channel_names.h"

namespace orvane::app {
namespace {

using host::testing::FakeNativeShellChannel;

class ComputerDisplayNameTest : public ::testing::Test {
 protected:
  // The code under test gets the library end and the fake shell the native end, so each lookup
  // crosses the pair as a real call would.
  ComputerDisplayNameTest() { std::tie(library, native) = Messenger::createPair(); }

  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
};

TEST_F(ComputerDisplayNameTest, NativeNameThenHostNameThenComputer) {
  // A shell that answers with an empty Value is a case of name, not of missingPlugin: the call
  // succeeds but brings no name.
  enum class Native { name, missingPlugin, channelError };
  struct Case {
    const char* name;
    Native native;
    Value answer;
    std::optional<std::string> hostName;
    std::string expected;
  };
  // 7 characters and 90 more make 97, of which the last case expects the first 80.
  const std::string longName = "Studio " + std::string(90, 'x');
  const std::vector<Case> cases{
      {"native name", Native::name, Value("Ada's MacBook"), "host-1", "Ada's MacBook"},
      {"native name trimmed", Native::name, Value("  Ada's   MacBook \n"), "host-1", "Ada's MacBook"},
      {"blank native name", Native::name, Value("   "), "studio", "studio"},
      {"no native name", Native::name, Value(), "studio", "studio"},
      {"missing plugin", Native::missingPlugin, Value(), "studio", "studio"},
      {"channel error", Native::channelError, Value(), "studio", "studio"},
      {"localhost kind", Native::name, Value(), "localhost", "Computer"},
      {"nothing at all", Native::name, Value(), std::nullopt, "Computer"},
      {"long name clipped for registration", Native::name, Value(longName), "host-1", longName.substr(0, 80)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, so an answer or failure set for one does not carry over to the
    // next.
    FakeNativeShellChannel shell(native, host::kHostAppChannel);
    if (c.native == Native::name) shell.answer("deviceDisplayName", c.answer);
    if (c.native == Native::missingPlugin) shell.failMissing("deviceDisplayName");
    if (c.native == Native::channelError) shell.fail("deviceDisplayName", "display_name_failed");
    // Capturing the case by reference holds here because the lookup finishes within the same pass
    // of the loop.
    auto provider = computerDisplayNameProvider(library, [&c] { return c.hostName; });
    EXPECT_EQ(loop.resultOf(provider()), c.expected);
  }
}

TEST_F(ComputerDisplayNameTest, AnUnexpectedReplyPassesOn) {
  FakeNativeShellChannel shell(native, host::kHostAppChannel);
  // A number where text is expected is an error that reaches the caller. It does not fall back to
  // "studio", unlike a missing plugin or a channel error.
  shell.answer("deviceDisplayName", Value(std::int64_t{42}));
  auto provider = computerDisplayNameProvider(library, [] { return std::optional<std::string>("studio"); });
  auto name = provider();
  loop.runUntilIdle();
  EXPECT_TRUE(name.hasError());
}

// The device gate and the enrollment ask for the name while a controller
// may already listen for the menu's and the hot key's commands.
TEST_F(ComputerDisplayNameTest, ALookupLeavesTheControllersStopSharingHandlerInPlace) {
  FakeNativeShellChannel shell(native, host::kHostAppChannel);
  shell.answer("deviceDisplayName", Value("Ada's MacBook"));
  // Attached to the same library messenger before the first lookup, as a running controller would
  // be.
  host::HostAppControlBridge controllerClient(library);
  int stops = 0;
  controllerClient.attach([] { return makeReadyFuture(); },
                          [&stops] {
                            ++stops;
                            return makeReadyFuture();
                          });

  auto provider = computerDisplayNameProvider(library, [] { return std::optional<std::string>("studio"); });
  // Asked twice, so the second lookup also shows that the end of the first one left the channel
  // usable.
  EXPECT_EQ(loop.resultOf(provider()), "Ada's MacBook");
  EXPECT_EQ(loop.resultOf(provider()), "Ada's MacBook");

  // The command now comes from the native side. A count of 1 shows that the handler attached
  // before the lookups still gets it, and gets it once.
  loop.resultOf(shell.callLibrary("stopSharing"));
  EXPECT_EQ(stops, 1);
  controllerClient.dispose();
}

}  // namespace
}  // namespace orvane::app
