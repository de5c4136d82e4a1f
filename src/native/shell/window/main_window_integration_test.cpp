/*
 * Runs MainWindow over a real Renderer in an X11 desktop session, where sizes, activation and
 * closing pass through the X server. Results arrive asynchronously, so each step changes something
 * and then runs the loop until the renderer or the root window shows the effect. The close is sent
 * as a client message from a second X connection.
 */
#include "native/shell/window/main_window.h"

// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
#include <X11/Xlib.h>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/testing/loop_waits.h"
#include "ui/widgets/text.h"

namespace orvane::shell {
namespace {

using native::x11::testing::DesktopSession;

struct WindowDesktop : ::testing::Test {
  DesktopSession desktop{false};
  AsioLoop loop;
  ui::ViewRoot root{ui::text("Orvane")};

  // A wait that runs out fails the test without ending it, so the lines after it still run.
  void runUntil(const std::function<bool()>& done) { EXPECT_TRUE(testing::runUntilBounded(loop, done)); }

  // What a window manager sends when the user closes the window.
  void sendDelete(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib read the data as longs, which is why the atom and the time are stored
    // in data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, here the renderer. XCloseDisplay then sends out whatever is still buffered, so no
    // separate flush is needed.
    XSendEvent(display, window, False, NoEventMask, &event);
    XCloseDisplay(display);
  }
};

TEST_F(WindowDesktop, FittedCentredAndClosedWithoutQuitting) {
  Renderer renderer(loop, root, {.title = "Orvane", .width = 1600, .height = 1000});
  pinLoadedGraphicsDrivers();
  MainWindow window(rendererSurface(renderer));
  // The renderer was asked for 1600 pixels, so visibility alone could still show the old frame;
  // the width check waits for the fitted one.
  runUntil([&] { return renderer.isVisible() && renderer.frame().width <= 1280; });
  auto usable = renderer.usableArea();
  ASSERT_TRUE(usable);
  WindowRect frame = renderer.frame();
  EXPECT_LE(frame.width, usable->width);
  EXPECT_LE(frame.height, usable->height);
  EXPECT_GE(frame.width, kMinimumWindowWidth);
  EXPECT_GE(frame.height, kMinimumWindowHeight);

  // 200x100 is under both minimums, so the frame has to come back as 420x360.
  renderer.setFrame({frame.x, frame.y, 200, 100});
  runUntil([&] { return renderer.frame().width == kMinimumWindowWidth; });
  EXPECT_EQ(renderer.frame().height, kMinimumWindowHeight);

  window.open(0);
  // The property can be missing or hold 0 while no window is active, and the id read next is where
  // the close message goes.
  runUntil([&] { return !desktop.rootWindowList("_NET_ACTIVE_WINDOW").empty() &&
                        desktop.rootWindowList("_NET_ACTIVE_WINDOW").front() != 0; });
  unsigned long id = desktop.rootWindowList("_NET_ACTIVE_WINDOW").front();
  int closes = 0;
  window.addCloseObserver([&] { ++closes; });
  window.setMenuShown(true);
  sendDelete(id);
  runUntil([&] { return closes == 1 && !renderer.isVisible(); });

  window.open(0);
  runUntil([&] { return renderer.isVisible(); });
}

TEST_F(WindowDesktop, CentredOnTheUsableArea) {
  Renderer renderer(loop, root, {.title = "Orvane", .width = 640, .height = 480});
  pinLoadedGraphicsDrivers();
  MainWindow window(rendererSurface(renderer));
  runUntil([&] { return renderer.isVisible(); });
  auto usable = renderer.usableArea();
  ASSERT_TRUE(usable);
  WindowRect frame = renderer.frame();
  // A window manager may move a window by its decorations.
  EXPECT_NEAR(frame.x + frame.width / 2, usable->x + usable->width / 2, 40);
  EXPECT_NEAR(frame.y + frame.height / 2, usable->y + usable->height / 2, 40);
}

}  // namespace
}  // namespace orvane::shell
