#include "native/shell/hot_key/emergency_hot_key.h"

// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <string_view>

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

// A keyboard of the user's apart from the phone's XTest device, on the same
// master keyboard: the X server's own keyboard device, whose keys are
// pressed through XTest's device requests (no keyboard device can be made
// here), and the phone's input posted through XTest as the bridge posts it.
class UserAndPhone {
 public:
  UserAndPhone() : display_(XOpenDisplay(nullptr)) {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
      if (info[i].use == XISlaveKeyboard && info[i].attachment == kMasterKeyboard &&
          std::string_view(info[i].name).find("XTEST") == std::string_view::npos) {
        keyboard_ = XOpenDevice(display_, info[i].deviceid);
        break;
      }
    }
    XIFreeDeviceInfo(info);
  }
  ~UserAndPhone() {
    if (keyboard_) XCloseDevice(display_, keyboard_);
    XCloseDisplay(display_);
  }

  bool hasKeyboard() const { return keyboard_ != nullptr; }
  Display* display() const { return display_; }

  void userChord() {
    const KeySym chord[] = {XK_Control_L, XK_Alt_L, XK_Super_L, XK_Escape};
    for (KeySym key : chord) XTestFakeDeviceKeyEvent(display_, keyboard_, code(key), True, nullptr, 0, CurrentTime);
    for (KeySym key : chord) XTestFakeDeviceKeyEvent(display_, keyboard_, code(key), False, nullptr, 0, CurrentTime);
    XSync(display_, False);
  }
  void phoneKey(KeySym key, bool down) {
    XTestFakeKeyEvent(display_, code(key), down, CurrentTime);
    XSync(display_, False);
  }
  void phoneButton(unsigned button, bool down, int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, button, down, CurrentTime);
    XSync(display_, False);
  }
  // Whether some client holds the keyboard grabbed: then a grab of ours
  // fails.
  bool keyboardGrabbedElsewhere() {
    int result = XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return result == AlreadyGrabbed;
  }

 private:
  static constexpr int kMasterKeyboard = 3;
  KeyCode code(KeySym key) { return XKeysymToKeycode(display_, key); }

  Display* display_;
  XDevice* keyboard_ = nullptr;
};

TEST_F(HotKeyDesktop, TheUsersChordStopsOnceWhateverThePhoneHoldsOrGrabs) {
  auto hotKey = EmergencyHotKey::grab(loop, std::nullopt, [&] { ++presses; });
  ASSERT_TRUE(hotKey->available());
  UserAndPhone input;
  ASSERT_TRUE(input.hasKeyboard());
  Display* other = XOpenDisplay(nullptr);
  struct Case {
    const char* what;
    std::function<void()> hold;
    std::function<void()> letGo;
  } cases[] = {
      {"nothing", [] {}, [] {}},
      {"Escape", [&] { input.phoneKey(XK_Escape, true); }, [&] { input.phoneKey(XK_Escape, false); }},
      {"Super", [&] { input.phoneKey(XK_Super_L, true); }, [&] { input.phoneKey(XK_Super_L, false); }},
      {"Control", [&] { input.phoneKey(XK_Control_L, true); }, [&] { input.phoneKey(XK_Control_L, false); }},
      {"Alt", [&] { input.phoneKey(XK_Alt_L, true); }, [&] { input.phoneKey(XK_Alt_L, false); }},
      {"a letter", [&] { input.phoneKey(XK_a, true); }, [&] { input.phoneKey(XK_a, false); }},
      {"a mouse button", [&] { input.phoneButton(1, true, 640, 400); },
       [&] { input.phoneButton(1, false, 640, 400); }},
      {"another client's keyboard grab",
       [&] {
         ASSERT_EQ(XGrabKeyboard(other, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync, CurrentTime),
                   GrabSuccess);
         XSync(other, False);
       },
       [&] {
         XUngrabKeyboard(other, CurrentTime);
         XSync(other, False);
       }},
      {"the window manager's menu after a right-click on the desktop",
       [&] {
         // Pressed and released a moment apart, as a tap is: a release in
         // the same instant closes the menu again.
         xdotool({"mousemove", "1200", "750", "click", "3"});
         ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return input.keyboardGrabbedElsewhere(); }));
       },
       [&] {
         input.phoneKey(XK_Escape, true);
         input.phoneKey(XK_Escape, false);
         ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return !input.keyboardGrabbedElsewhere(); }));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    presses = 0;
    c.hold();
    input.userChord();
    expectPresses(1);
    c.letGo();
    testing::runFor(loop, 100ms);
    EXPECT_EQ(presses, 1);
  }
  XCloseDisplay(other);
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
