/*
 * Drives a whole NativeShell through its outer edges: method calls from the library's end of the
 * messenger pair, clicks on the status menu over a private bus, window closes, and messages of a
 * later start. The Shell fixture replaces the window and the browser with recorders and points the
 * hot key and the host name lookup at addresses meant to fail. The last test uses a desktop
 * session of its own, because it needs a hot key that can be grabbed. Tests wait by running the
 * loop until a condition holds.
 */
#include "native/shell/native_shell/native_shell.h"

#include <gtest/gtest.h>

#include "core/channel/method_channel.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/testing/loop_waits.h"
#include "native/shell/testing/reply_error_code.h"
#include "native/shell/testing/private_bus.h"
#include "native/shell/window/fake/fake_window_surface.h"
#include "platform/bus/bus_connection.h"
#include "platform/process.h"
#include "ui/widgets/text.h"

namespace orvane::shell {
namespace {

const std::string kState(43, 'S');
const std::string kReceipt(43, 'r');

// The order of the members matters: watcher and client are initialised from bus.address(), so bus
// has to be declared before them.
struct Shell : ::testing::Test {
  testing::PrivateBus bus;
  AsioLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  ui::ViewRoot root{ui::text("Orvane")};
  // Owned by the shell once it is registered, so it must not be used after shell.reset().
  FakeWindowSurface* surface = nullptr;
  std::vector<std::string> opened;
  int shutdowns = 0;
  std::unique_ptr<testing::FakeWatcher> watcher = std::make_unique<testing::FakeWatcher>(bus.address());
  std::unique_ptr<NativeShell> shell;
  platform::BusConnection client = platform::openBusAt(bus.address());

  Shell() {
    std::tie(library, native) = Messenger::createPair();
    auto window = std::make_unique<FakeWindowSurface>();
    surface = window.get();
    NativeShellSettings settings;
    // No hot key is expected on this display; ChannelDrivesTheMenuAndAnswersForTheHost relies on
    // it being unavailable.
    settings.xDisplay = ":999";
    settings.sessionBusAddress = bus.address();
    // With no bus at this path the display name comes back as an empty Value.
    settings.systemBusAddress = "unix:path=/nonexistent/orvane-no-bus";
    settings.installSchemeHandler = false;
    // Records the address instead of opening it. Tests wait for opened to hold one entry to know
    // that the sign-in is under way.
    settings.openBrowser = [this](std::string address) {
      opened.push_back(std::move(address));
      return makeReadyFuture();
    };
    shell = NativeShell::registerWith(loop, native, std::move(window), root, settings,
                                      NativeShellHooks{[this] { ++shutdowns; }});
  }
  // Ends the shell while client, watcher and loop still exist; it does nothing if the test has
  // already reset it.
  ~Shell() override { shell.reset(); }

  void runUntil(const std::function<bool()>& done) { EXPECT_TRUE(testing::runUntilBounded(loop, done)); }

  template <typename F>
  auto beside(F call) {
    // The menu runs on this same loop, so a bus call that blocked the loop's thread could never be
    // answered; such calls go through resultBeside.
    return testing::resultBeside(loop, std::move(call));
  }

  // Calls from the library's end, so the handlers that the shell registered on native answer.
  Future<Value> call(const char* channel, const char* method, Value arguments = {}) {
    return MethodChannel(library, channel).invokeMethod(method, std::move(arguments));
  }

  // The same state stands in the URL and in its own entry, and the callback in the tests carries
  // it again.
  Value authenticateArguments() {
    return Value(ValueMap{
        {"operationId", Value(std::string(43, 'o'))},
        {"authorizationUrl", Value("https://id.example.test/v1/auth/apple/web/authorize?challengeId="
                                   "7c9e6679-7425-40de-944b-e07fc1f90ae7&state=" + kState)},
        {"serverOrigin", Value("https://id.example.test")},
        {"state", Value(kState)}});
  }
};

TEST_F(Shell, QuitFromTheMenuRunsTheOrderlyShutdownInsteadOfEnding) {
  runUntil([&] { return shell->statusMenuShown(); });
  std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  // Entry 8 is the one whose click runs the shutdown hook.
  EXPECT_GE(beside([&] { return testing::clickMenuItem(client.get(), service, 8); }), 0);
  runUntil([&] { return shutdowns == 1; });
}

TEST_F(Shell, ChannelDrivesTheMenuAndAnswersForTheHost) {
  runUntil([&] { return shell->statusMenuShown(); });
  auto update = call("pellidor_host_app", "updateMenuBar",
                     Value(ValueMap{{"phase", Value("connected")}, {"peerName", Value("Pixel")}}));
  EXPECT_EQ(loop.runUntilComplete(update), Value());
  std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";
  auto items = beside([&] { return testing::readLayout(client.get(), service); });
  // Entry 1 shows the phase and the peer's name; entry 6 is the one that stops sharing, enabled
  // here while connected.
  EXPECT_EQ(items[1].label, "Connected to Pixel");
  EXPECT_TRUE(items[6].enabled);

  std::vector<std::string> received;
  // From here the test plays the library's side and records what the shell sends.
  MethodChannel(library, "pellidor_host_app").setMethodCallHandler([&](const MethodCall& c) -> Future<Value> {
    received.push_back(c.method);
    return makeReadyFuture(Value());
  });
  EXPECT_GE(beside([&] { return testing::clickMenuItem(client.get(), service, 6); }), 0);
  runUntil([&] { return received.size() == 1; });
  EXPECT_EQ(received, std::vector<std::string>{"stopSharing"});

  EXPECT_EQ(loop.runUntilComplete(call("pellidor_host_app", "emergencyHotKeyAvailable")), Value(false));
  EXPECT_EQ(loop.runUntilComplete(call("pellidor_host_app", "deviceDisplayName")), Value());
}

TEST_F(Shell, CloseHidesWhileAMenuIsShownMinimisesWithoutAndCancelsTheSignIn) {
  runUntil([&] { return shell->statusMenuShown(); });
  // The first close comes while the menu is shown and hides the window. Once the watcher is gone,
  // the second one minimises it, which gives the order checked at the end.
  surface->onClose();
  watcher.reset();
  runUntil([&] { return !shell->statusMenuShown(); });
  auto signIn = call("orvane/apple_web_auth", "authenticate", authenticateArguments());
  // The sign-in has to be pending before the close, or there would be nothing to cancel.
  runUntil([&] { return opened.size() == 1; });
  surface->onClose();
  runUntil([&] { return signIn.isDone(); });
  EXPECT_EQ(testing::replyErrorCode(signIn), "apple_web_cancelled");
  EXPECT_EQ(surface->calls, (std::vector<std::string>{"hide", "minimize"}));
}

TEST_F(Shell, ASecondStartRaisesTheWindowAndItsCallbackEndsTheSignIn) {
  auto signIn = call("orvane/apple_web_auth", "authenticate", authenticateArguments());
  runUntil([&] { return opened.size() == 1; });
  // The number after _TIME is the activation timestamp, hence "activate 77" below. The callback
  // that follows adds no window call of its own.
  shell->handleInstanceMessage({InstanceMessage::Kind::activate, "launcher-1_TIME77"});
  shell->handleInstanceMessage({InstanceMessage::Kind::signInCallback,
                                "orvane-auth://apple/callback?receipt=" + kReceipt + "&state=" + kState});
  EXPECT_EQ(loop.runUntilComplete(signIn), Value(ValueMap{{"receipt", Value(kReceipt)}, {"state", Value(kState)}}));
  EXPECT_EQ(surface->calls, std::vector<std::string>{"activate 77"});
}

TEST_F(Shell, TeardownAnswersAPendingSignInAsUnavailable) {
  auto signIn = call("orvane/apple_web_auth", "authenticate", authenticateArguments());
  runUntil([&] { return opened.size() == 1; });
  shell.reset();
  // The library's end and the loop outlive the shell, so the answer given during teardown can
  // still arrive.
  runUntil([&] { return signIn.isDone(); });
  EXPECT_EQ(testing::replyErrorCode(signIn), "apple_web_unavailable");
}

TEST(ShellOnADesktop, TheEmergencyChordLetsGoOfThePhonesInputBeforeItAsksToStopSharing) {
  native::x11::testing::DesktopSession desktop(false);
  testing::PrivateBus bus;
  AsioLoop loop;
  auto [library, native] = Messenger::createPair();
  ui::ViewRoot root{ui::text("Orvane")};
  std::vector<std::string> steps;
  NativeShellSettings settings;
  settings.xDisplay = desktop.display();
  settings.sessionBusAddress = bus.address();
  settings.systemBusAddress = "unix:path=/nonexistent/orvane-no-bus";
  settings.installSchemeHandler = false;
  auto shell = NativeShell::registerWith(loop, native, std::make_unique<FakeWindowSurface>(), root, settings,
                                         NativeShellHooks{[] {}, [&] { steps.push_back("release"); }});
  // Fatal, since without the grab the key press below would bring no steps and the wait would only
  // run out.
  ASSERT_TRUE(shell->emergencyHotKeyAvailable());
  MethodChannel(library, "pellidor_host_app").setMethodCallHandler([&](const MethodCall& c) -> Future<Value> {
    steps.push_back(c.method);
    return makeReadyFuture(Value());
  });
  EXPECT_EQ(testing::resultBeside(
                loop, [] { return platform::runProcessBlocking("/usr/bin/xdotool", {"key", "ctrl+alt+super+Escape"}); }),
            0);
  // The release hook is called directly, while stopSharing has to cross the messenger pair, so the
  // loop runs until both are recorded.
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return steps.size() == 2; }));
  EXPECT_EQ(steps, (std::vector<std::string>{"release", "stopSharing"}));
  shell.reset();
}

}  // namespace
}  // namespace orvane::shell
