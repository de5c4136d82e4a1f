// The X11 desktop layer under a real X server, below the bridge's channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/input/input_injection.h"
#include "native/host_bridge/sources/source_identity.h"
#include "native/host_bridge/sources/source_listing.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/x11_desktop.h"

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace orvane::native::x11 {
namespace {

// Lets every request through, as an unchanged barrier does.
const RequestGate letThrough = [](const std::function<void()>& request) { request(); };

std::shared_ptr<ApplicationCatalog> defaultCatalog() {
  return std::make_shared<ApplicationCatalog>(ApplicationCatalog::defaultRoots(), "orvane.desktop",
                                              [] { return std::chrono::system_clock::now(); });
}

// A window of this process carrying only the older ICCCM names: a Latin-1
// WM_NAME and a WM_CLASS, read as its title and (with no installed entry
// matching) its application's name; the owner comes from the server.
TEST(X11DesktopTest, OlderNamePropertiesAndTheOwnerAreRead) {
  testing::DesktopSession session(false);
  // The window is made on a connection of this process, so the owner the server reports must be
  // getpid().
  Display* display = XOpenDisplay(session.display().c_str());
  ASSERT_NE(display, nullptr);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 50, 60, 320, 200, 0, 0, 0);
  // 0xe9 is é in Latin-1 but no valid UTF-8 in this place: passed on unconverted, the bytes would
  // fail the desktop's check and leave no title.
  const unsigned char latin1Title[] = {'C', 'a', 'f', 0xe9, ' ', 'L', 'i', 's', 't'};
  XChangeProperty(display, window, XA_WM_NAME, XA_STRING, 8, PropModeReplace, latin1Title, sizeof latin1Title);
  // WM_CLASS holds two strings, each ended by a zero byte. sizeof counts both, 13 + 1 + 17 + 1 =
  // 32 bytes, where strlen would stop after the first 13.
  const char wmClass[] = "orvane-legacy\0OrvaneLegacyKlass";
  XChangeProperty(display, window, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(wmClass), sizeof wmClass);
  XMapWindow(display, window);
  // The desktop reads over another connection, so the properties and the mapping must have reached
  // the server first.
  XSync(display, False);

  X11Desktop desktop(session.display().c_str(), defaultCatalog());
  std::optional<DesktopWindow> found;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // window() finds only windows in the window manager's list, which gets this one some time after
  // the mapping.
  while (!found && std::chrono::steady_clock::now() < deadline) {
    found = desktop.window(static_cast<std::uint32_t>(window));
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, std::optional<std::string>("Caf\u00e9 List"));
  ASSERT_TRUE(found->owner);
  EXPECT_EQ(found->owner->processId, static_cast<std::int32_t>(getpid()));
  // The class, the second string, becomes the name, not the instance.
  EXPECT_EQ(found->owner->name, "OrvaneLegacyKlass");
  // Only the size is compared, since a window manager may choose another position.
  EXPECT_EQ(found->frame.width, 320);
  EXPECT_EQ(found->frame.height, 200);
  XCloseDisplay(display);
}

TEST(X11DesktopTest, AControlMessageReadsTheWindowListOnce) {
  testing::DesktopSession session(false);
  testing::ChildProcess& window = session.startWindow();
  X11Desktop desktop(session.display().c_str(), defaultCatalog());
  BridgeCore core(desktop, BridgeOptions{1, false, "salt", static_cast<std::int32_t>(getpid()), {}});
  ValueMap source = listSourceDescriptors(core).front().asMap();
  ASSERT_EQ(source.get("kind"), Value("window"));
  // Builds a pointer move for the listed source; only x varies between messages.
  auto move = [&](double x) {
    return Value(ValueMap{{"sourceId", source.get("id")},
                          {"message", Value(ValueMap{{"sequence", Value(1)},
                                                     {"geometryVersion", source.get("geometryVersion")},
                                                     {"type", Value("pointer.move")},
                                                     {"payload", Value(ValueMap{{"x", Value(x)}, {"y", Value(0.5)}})}})}});
  };
  for (double x : {0.25, 0.5, 0.75}) {
    // The listing above has already read the window list, so the difference is what counts. It
    // must be exactly 1: more would mean that the message's checks did not share one reading, 0
    // that an older one was reused.
    const auto before = desktop.windowListReads();
    injectControl(core, move(x), core.state.generation());
    EXPECT_EQ(desktop.windowListReads() - before, 1u);
  }
  // The read counts say nothing about delivery; this shows that a move reached the window.
  EXPECT_TRUE(window.waitForLine([](const std::string& line) { return line.rfind("motion 300", 0) == 0; },
                                 std::chrono::seconds(10)));

  // What one message read is never taken for the next: a window minimized
  // between two messages refuses the second.
  auto id = sourceNumber(source.get("id").asString());
  ASSERT_TRUE(id);
  // Success means that the request was sent. The window manager acts on it later, hence the
  // polling before the next message.
  ASSERT_TRUE(desktop.setMinimized(*id, true, letThrough));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (desktop.minimized(*id) != std::optional<bool>(true) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Fails the test here if the wait ran out, since the refusal below would otherwise prove
  // nothing.
  ASSERT_EQ(desktop.minimized(*id), std::optional<bool>(true));
  try {
    injectControl(core, move(0.5), core.state.generation());
    // Reached only when the message was accepted without an exception.
    ADD_FAILURE() << "input reached a minimized window";
  } catch (const BridgeError& error) {
    EXPECT_EQ(error.kind(), BridgeError::Kind::sourceUnavailable);
  }
}

TEST(X11DesktopTest, ARaiseReportsWhetherTheWindowCameForward) {
  testing::DesktopSession session(false);
  session.startWindow(testing::TestWindowOptions{.title = "Below"});
  testing::ChildProcess& above = session.startWindow(testing::TestWindowOptions{.title = "Above", .x = 150});
  // The stacking list runs bottom to top, so front() is the window titled Below and back() the one
  // titled Above.
  const auto stacking = session.rootWindowList("_NET_CLIENT_LIST_STACKING");
  ASSERT_EQ(stacking.size(), 2u);
  const auto below = static_cast<std::uint32_t>(stacking.front());
  // Noted while the window still exists; once it is stopped, the id names no window.
  const auto gone = static_cast<std::uint32_t>(stacking.back());
  X11Desktop desktop(session.display().c_str(), defaultCatalog());
  EXPECT_TRUE(desktop.raiseWindow(below, letThrough));
  // raiseWindow() returns true only after it has seen the window active, so no polling is needed
  // here.
  EXPECT_EQ(session.rootWindowList("_NET_ACTIVE_WINDOW"), std::vector<unsigned long>{below});
  session.stopWindow(above);
  // False covers both ways to fail: the request was not sent, or the window did not become active
  // in time.
  EXPECT_FALSE(desktop.raiseWindow(gone, letThrough));
}

}  // namespace
}  // namespace orvane::native::x11
