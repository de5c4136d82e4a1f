// The throwaway desktop fails a wait at once when its X server or window
// manager has died, and says which and how, instead of waiting out its time
// limit for a window that can no longer be shown or managed.
#include "native/host_bridge/x11/testing/desktop_session.h"

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/socket.h>

#include <functional>
#include <thread>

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

}  // namespace
}  // namespace orvane::native::x11::testing
