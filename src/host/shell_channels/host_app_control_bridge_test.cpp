/*
 * Runs the real bridge over a messenger pair with a scripted native side at the other end, so
 * calls cross the channel in both directions. The fake loop drives each future to its result or
 * its exception. The tests cover how replies are read, what is sent, how the menu's commands
 * arrive, and which of several clients owns the incoming handler.
 */
#include "host/shell_channels/host_app_control_bridge.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/shell_channels/fake/fake_native_shell_channel.h"
#include "host/shell_channels/shell_channel_names.h"

namespace orvane::host {
namespace {

// Both ends are made afresh for each test, so scripted answers, recorded calls and handlers do not
// leak between tests. Bridges are created in the test bodies, because some tests need more than
// one on the same endpoint.
struct HostAppControl : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeShellChannel> shell;

  HostAppControl() {
    std::tie(library, native) = Messenger::createPair();
    shell = std::make_unique<testing::FakeNativeShellChannel>(native, kHostAppChannel);
  }

  // Counts at the moment the command is called and returns a finished future, so the native side's
  // reply has nothing further to wait for.
  static HostAppControlBridge::Command counting(int& count) {
    return [&count]() -> Future<void> {
      ++count;
      return makeReadyFuture();
    };
  }
};

TEST_F(HostAppControl, LaunchAtLoginStatesAreReadExactly) {
  HostAppControlBridge bridge(library);
  struct Case {
    Value reply;
    std::optional<HostLaunchAtLoginState> state;
  };
  // An empty state means the read must fail. "Enabled" differs from a valid word only in its
  // capital, and "requiresApproval" is the enumerator's spelling where the wire uses
  // "requires-approval". Null and true are not strings at all.
  const Case cases[] = {
      {Value("disabled"), HostLaunchAtLoginState::disabled},
      {Value("enabled"), HostLaunchAtLoginState::enabled},
      {Value("requires-approval"), HostLaunchAtLoginState::requiresApproval},
      {Value("not-found"), HostLaunchAtLoginState::notFound},
      {Value("unavailable"), HostLaunchAtLoginState::unavailable},
      {Value("Enabled"), std::nullopt},
      {Value("requiresApproval"), std::nullopt},
      {Value(), std::nullopt},
      {Value(true), std::nullopt},
  };
  for (const auto& c : cases) {
    shell->answer("launchAtLoginState", c.reply);
    auto read = bridge.launchAtLoginState();
    if (c.state) {
      EXPECT_EQ(loop.resultOf(read), *c.state);
      continue;
    }
    try {
      loop.resultOf(read);
      // Records the failure without leaving the test, so the remaining replies are still tried.
      ADD_FAILURE() << c.reply.describe();
    } catch (const PlatformException& error) {
      EXPECT_EQ(error.code(), "invalid_launch_at_login_state");
      EXPECT_EQ(error.platformMessage(), "The desktop returned an invalid automatic startup state.");
      // The rejected reply travels with the error unchanged, whatever its type.
      EXPECT_EQ(error.details(), c.reply);
    }
  }
  // The state returned is the one in the reply, not the one asked for: true is sent and
  // requiresApproval comes back.
  shell->answer("setLaunchAtLogin", Value("requires-approval"));
  EXPECT_EQ(loop.resultOf(bridge.setLaunchAtLogin(true)), HostLaunchAtLoginState::requiresApproval);
  EXPECT_EQ(shell->callsOf("setLaunchAtLogin").at(0).arguments, Value(ValueMap{{"enabled", Value(true)}}));
}

TEST_F(HostAppControl, OutgoingCallsAndTheirReplies) {
  HostAppControlBridge bridge(library);
  HostMenuBarSnapshot snapshot{HostMenuBarPhase::viewing, false, "Notes", std::nullopt};
  loop.resultOf(bridge.updateMenuBar(snapshot));
  // The absent peer name is sent as an explicit null; the key is not left out.
  EXPECT_EQ(shell->callsOf("updateMenuBar").at(0).arguments,
            Value(ValueMap{{"phase", Value("viewing")},
                           {"canStartRemoteAccess", Value(false)},
                           {"sourceName", Value("Notes")},
                           {"peerName", Value()}}));
  // The two snapshots differ in the peer name alone, which is enough to make them unequal.
  EXPECT_NE(snapshot, (HostMenuBarSnapshot{HostMenuBarPhase::viewing, false, "Notes", "Phone"}));
  EXPECT_EQ(snapshot, (HostMenuBarSnapshot{HostMenuBarPhase::viewing, false, "Notes", std::nullopt}));

  // No answer is set yet, so the fake replies null and the bridge reads that as false. The first
  // display name call below relies on the same default.
  EXPECT_FALSE(loop.resultOf(bridge.emergencyHotKeyAvailable()));
  shell->answer("emergencyHotKeyAvailable", Value(true));
  EXPECT_TRUE(loop.resultOf(bridge.emergencyHotKeyAvailable()));

  EXPECT_EQ(loop.resultOf(bridge.deviceDisplayName()), std::nullopt);
  // The spaces around the name must survive the trip.
  shell->answer("deviceDisplayName", Value("  Studio  "));
  EXPECT_EQ(loop.resultOf(bridge.deviceDisplayName()), "  Studio  ");
  shell->answer("deviceDisplayName", Value(3));
  EXPECT_THROW(loop.resultOf(bridge.deviceDisplayName()), FormatException);

  // A method the native side lacks and a method that fails stay two different exception types for
  // the caller.
  shell->failMissing("openLoginItemsSettings");
  EXPECT_THROW(loop.resultOf(bridge.openLoginItemsSettings()), MissingPluginException);
  shell->fail("updateMenuBar", "menu_failed");
  EXPECT_THROW(loop.resultOf(bridge.updateMenuBar(snapshot)), PlatformException);
}

TEST_F(HostAppControl, IncomingCommandsReachTheAttachedCallbacks) {
  HostAppControlBridge bridge(library);
  int starts = 0;
  int stops = 0;
  bridge.attach(counting(starts), counting(stops));
  EXPECT_EQ(loop.resultOf(shell->callLibrary("startRemoteAccess")), Value());
  EXPECT_EQ(loop.resultOf(shell->callLibrary("stopSharing")), Value());
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(stops, 1);

  try {
    loop.resultOf(shell->callLibrary("openWindow"));
    FAIL();
  } catch (const MissingPluginException& error) {
    // The expected text names the method and the channel; the bridge's own "Unsupported host app
    // command" wording is not what the native side sees.
    EXPECT_EQ(error.message(), "No implementation found for method openWindow on channel pellidor_host_app");
  }

  bridge.dispose();
  // This proves that the handler itself is gone. With the commands merely cleared, the call would
  // have succeeded with null.
  EXPECT_THROW(loop.resultOf(shell->callLibrary("startRemoteAccess")), MissingPluginException);
  EXPECT_EQ(starts, 1);
}

TEST_F(HostAppControl, AShortLivedClientLeavesTheControllersHandlerInPlace) {
  HostAppControlBridge controllerClient(library);
  int stops = 0;
  int starts = 0;
  controllerClient.attach(counting(starts), counting(stops));
  {
    // This client never attaches, so it holds no token. It is disposed twice, by the call below
    // and by its destructor, and neither may disturb the first client's handler.
    HostAppControlBridge nameLookup(library);
    shell->answer("deviceDisplayName", Value("Studio"));
    EXPECT_EQ(loop.resultOf(nameLookup.deviceDisplayName()), "Studio");
    nameLookup.dispose();
  }
  loop.resultOf(shell->callLibrary("stopSharing"));
  EXPECT_EQ(stops, 1);

  // A client that attached later owns the handler; the earlier one's dispose
  // leaves it.
  HostAppControlBridge later(library);
  int laterStops = 0;
  later.attach(counting(starts), counting(laterStops));
  // Unlike the name lookup, this client does hold a token, but for a handler that has since been
  // replaced.
  controllerClient.dispose();
  loop.resultOf(shell->callLibrary("stopSharing"));
  // Still 1 from the earlier call: the second stop went to the later client alone.
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(laterStops, 1);
}

}  // namespace
}  // namespace orvane::host
