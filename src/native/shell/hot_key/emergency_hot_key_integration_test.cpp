#include "native/shell/hot_key/emergency_hot_key.h"

// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/testing/loop_waits.h"
#include "platform/process.h"

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using native::x11::testing::DesktopSession;

struct HotKeyDesktop : ::testing::Test {
  static inline std::unique_ptr<DesktopSession> desktop;
  static void SetUpTestSuite() { desktop = std::make_unique<DesktopSession>(false); }
  static void TearDownTestSuite() { desktop.reset(); }

  AsioLoop loop;
  int presses = 0;

  // Runs xdotool with the arguments while the loop runs.
  void xdotool(const std::vector<std::string>& arguments) {
    ASSERT_EQ(testing::resultBeside(loop, [&] { return platform::runProcessBlocking("/usr/bin/xdotool", arguments); }),
              0);
  }

  // Waits for the count to reach expected (a generous bound keeps a broken
  // grab from hanging the test), then lets anything that would follow arrive.
  void expectPresses(int expected) {
    testing::runUntilBounded(loop, [&] { return presses >= expected; });
    testing::runFor(loop, 300ms);
    EXPECT_EQ(presses, expected);
  }
};

TEST_F(HotKeyDesktop, OneStopPerPressWhateverLockKeysAreOn) {
  auto hotKey = EmergencyHotKey::grab(loop, std::nullopt, [&] { ++presses; });
  ASSERT_TRUE(hotKey->available());

  xdotool({"key", "ctrl+alt+super+Escape"});
  expectPresses(1);

  xdotool({"key", "Num_Lock"});
  xdotool({"key", "ctrl+alt+super+Escape"});
  xdotool({"key", "Num_Lock", "Caps_Lock"});
  xdotool({"key", "ctrl+alt+super+Escape"});
  xdotool({"key", "Caps_Lock"});
  expectPresses(3);

  // Held long enough for the server to repeat it: still one.
  xdotool({"keydown", "ctrl+alt+super+Escape", "sleep", "1.2", "keyup", "ctrl+alt+super+Escape"});
  expectPresses(4);

  // Other chords are not ours.
  xdotool({"key", "ctrl+alt+Escape", "super+Escape", "Escape"});
  expectPresses(4);
}

TEST_F(HotKeyDesktop, OneStopPerPressWhateverModifierThePhoneHolds) {
  auto hotKey = EmergencyHotKey::grab(loop, std::nullopt, [&] { ++presses; });
  ASSERT_TRUE(hotKey->available());
  // Every modifier key the phone's key codes reach, held through XTest as
  // the bridge holds it while the user presses the chord. The lock keys
  // come last: they stay on after their release and are turned off again.
  const char* heldKeys[] = {"Shift_L", "Shift_R", "Control_L", "Control_R", "Alt_L", "Alt_R", "Caps_Lock", "Num_Lock"};
  for (const char* held : heldKeys) {
    SCOPED_TRACE(held);
    presses = 0;
    xdotool({"keydown", held});
    xdotool({"key", "ctrl+alt+super+Escape"});
    xdotool({"keyup", held});
    expectPresses(1);
  }
  xdotool({"key", "Caps_Lock", "Num_Lock"});
}

TEST_F(HotKeyDesktop, ChordHeldByAnotherClientIsUnavailable) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  // The default keyboard puts Alt on Mod1 and Super on Mod4.
  KeyCode escape = XKeysymToKeycode(other, XK_Escape);
  XGrabKey(other, escape, ControlMask | Mod1Mask | Mod4Mask, DefaultRootWindow(other), True, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  auto blocked = EmergencyHotKey::grab(loop, std::nullopt, [&] { ++presses; });
  EXPECT_FALSE(blocked->available());

  XCloseDisplay(other);
  blocked.reset();
  auto free = EmergencyHotKey::grab(loop, std::nullopt, [&] { ++presses; });
  EXPECT_TRUE(free->available()) << "a failed grab leaves nothing of its own behind";
}

TEST_F(HotKeyDesktop, NoDisplayIsUnavailable) {
  auto hotKey = EmergencyHotKey::grab(loop, std::string(":999"), [] {});
  EXPECT_FALSE(hotKey->available());
}

}  // namespace
}  // namespace orvane::shell
