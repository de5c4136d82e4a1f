// The X11 desktop layer under a real X server, below the bridge's channel.
#include <gtest/gtest.h>
#include <unistd.h>

#include "native/host_bridge/input/input_injection.h"
#include "native/host_bridge/sources/source_listing.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/x11_desktop.h"

namespace orvane::native::x11 {
namespace {

TEST(X11DesktopTest, AControlMessageReadsTheWindowListOnce) {
  testing::DesktopSession session(false);
  testing::ChildProcess& window = session.startWindow();
  auto catalog = std::make_shared<ApplicationCatalog>(ApplicationCatalog::defaultRoots(), "orvane.desktop",
                                                      [] { return std::chrono::system_clock::now(); });
  X11Desktop desktop(session.display().c_str(), catalog);
  BridgeCore core(desktop, BridgeOptions{1, false, "salt", static_cast<std::int32_t>(getpid()), {}});
  ValueMap source = listSourceDescriptors(core).front().asMap();
  ASSERT_EQ(source.get("kind"), Value("window"));
  auto move = [&](double x) {
    return Value(ValueMap{{"sourceId", source.get("id")},
                          {"message", Value(ValueMap{{"sequence", Value(1)},
                                                     {"geometryVersion", source.get("geometryVersion")},
                                                     {"type", Value("pointer.move")},
                                                     {"payload", Value(ValueMap{{"x", Value(x)}, {"y", Value(0.5)}})}})}});
  };
  for (double x : {0.25, 0.5, 0.75}) {
    const auto before = desktop.windowListReads();
    injectControl(core, move(x), core.state.generation());
    EXPECT_EQ(desktop.windowListReads() - before, 1u);
  }
  EXPECT_TRUE(window.waitForLine([](const std::string& line) { return line.rfind("motion 300", 0) == 0; },
                                 std::chrono::seconds(10)));
}

}  // namespace
}  // namespace orvane::native::x11
