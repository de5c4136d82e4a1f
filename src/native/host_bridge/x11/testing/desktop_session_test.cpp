// The throwaway desktop fails a wait at once when its X server or window
// manager has died, and says which and how, instead of waiting out its time
// limit for a window that can no longer be shown or managed.
#include "native/host_bridge/x11/testing/desktop_session.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace orvane::native::x11::testing {
namespace {

// The X server: the peer of the connection's socket.
pid_t serverProcess(Display* display) {
  ucred peer{};
  socklen_t size = sizeof peer;
  getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size);
  return peer.pid;
}

// Openbox names its process on the root window.
pid_t windowManagerProcess(Display* display) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_OPENBOX_PID", False), 0, 1, False,
                     XA_CARDINAL, &type, &format, &count, &after, &data);
  const pid_t pid = count == 1 ? static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) : -1;
  if (data != nullptr) XFree(data);
  return pid;
}

TEST(DesktopSessionTest, AWindowStartedAfterAHelperDiedFailsNamingTheHelperAndHowItEnded) {
  struct Helper {
    std::string name;
    std::function<pid_t(Display*)> process;
  };
  for (const Helper& helper : {Helper{"Xvfb", serverProcess}, Helper{"openbox", windowManagerProcess}}) {
    SCOPED_TRACE(helper.name);
    DesktopSession session(false);
    Display* display = XOpenDisplay(session.display().c_str());
    ASSERT_NE(display, nullptr);
    const pid_t pid = helper.process(display);
    XCloseDisplay(display);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGKILL), 0);
    // The X server's clients may be seen to end before the server itself.
    while (session.endedHelper().value_or("").find(helper.name) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    try {
      session.startWindow();
      ADD_FAILURE() << "a window started without its " << helper.name;
    } catch (const std::runtime_error& error) {
      const std::string told = helper.name + " (pid " + std::to_string(pid) + ") was killed by signal 9";
      EXPECT_NE(std::string(error.what()).find(told), std::string::npos) << error.what();
    }
  }
}

// Openbox writes a line for every key binding it cannot grab again after a
// change of the keyboard map; a session that did not read that output would
// find it blocked on a full pipe, no longer managing windows.
TEST(DesktopSessionTest, AWindowManagerThatLogsEveryChangeOfTheKeyboardMapStillManagesWindows) {
  DesktopSession session(false);
  Display* display = XOpenDisplay(session.display().c_str());
  ASSERT_NE(display, nullptr);
  int minimum = 0;
  int maximum = 0;
  XDisplayKeycodes(display, &minimum, &maximum);
  const int codes = maximum - minimum + 1;
  int perCode = 0;
  KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), codes, &perCode);
  ASSERT_NE(map, nullptr);
  // The keys of openbox's default key bindings lose their keysyms: about
  // 2 KB of its messages for each later change of the map.
  const std::vector<KeySym> bound{XK_Left, XK_Right, XK_Up, XK_Down, XK_F1,     XK_F2,    XK_F3,
                                  XK_F4,   XK_d,     XK_e,  XK_Tab,  XK_Escape, XK_space, XK_Print};
  for (KeySym* key = map; key < map + codes * perCode; key += perCode) {
    if (std::find_first_of(key, key + perCode, bound.begin(), bound.end()) != key + perCode) {
      std::fill(key, key + perCode, NoSymbol);
    }
  }
  XChangeKeyboardMapping(display, minimum, perCode, map, codes);
  XFree(map);
  // Three times what a pipe holds.
  for (int change = 0; change < 100; ++change) {
    KeySym keysym = change % 2 == 0 ? XK_a : XK_b;
    XChangeKeyboardMapping(display, maximum, 1, &keysym, 1);
    XSync(display, False);
  }
  XCloseDisplay(display);

  EXPECT_NO_THROW(session.startWindow());
}

}  // namespace
}  // namespace orvane::native::x11::testing
