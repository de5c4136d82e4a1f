/*
 * Runs focusSource and focusWindowForInput on the fixture's desktop and counts the activations and
 * raises they cause. The tests move the focus, the frame or the generation away from the ready
 * state and check which step answers, and with which kind of error.
 */
#include "native/host_bridge/input/window_focus.h"

#include <gtest/gtest.h>

#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

// Adds a second application with window 8 beside the editor. Focusing window 8 is how the tests
// take the editor out of the ready state.
class WindowFocusTest : public BridgeFixture {
 protected:
  WindowFocusTest() {
    addEditor();
    desktop.addApplication(200, "other.desktop", "Other");
    desktop.addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  }

  Value id(const std::string& sourceId) { return Value(ValueMap{{"sourceId", Value(sourceId)}}); }
};

// Window 8 holds the focus throughout, so an id wrongly taken for the editor's would show up as an
// activation.
TEST_F(WindowFocusTest, NonWindowIdsAreAcceptedAsIs) {
  desktop.focus(8);
  focusSource(core, id("display:1"), core.state.generation());
  focusSource(core, id("anything"), core.state.generation());
  EXPECT_EQ(desktop.activations(), 0);
  EXPECT_EQ(bridgeErrorOf([&] { focusSource(core, Value(), core.state.generation()); }).message(), "sourceId is required");
}

TEST_F(WindowFocusTest, AReadyWindowIsLeftAlone) {
  focusSource(core, id("window:7"), core.state.generation());
  EXPECT_EQ(desktop.activations(), 0);
  EXPECT_EQ(desktop.raises(), 0);
}

// The frames are compared without tolerance: half a pixel is enough to leave the short way and
// raise a window that is in front already.
TEST_F(WindowFocusTest, AnyFrameDifferenceGoesThroughActivationAndRaise) {
  desktop.findWindow(kEditorWindow)->accessible->frame->x += 0.5;
  focusSource(core, id("window:7"), core.state.generation());
  EXPECT_EQ(desktop.raises(), 1);
}

// An active application is not enough, the window itself must be the focused one: window 9 belongs
// to the same process and has to give way to the editor window.
TEST_F(WindowFocusTest, AnotherWindowOfTheActiveApplicationIsRaised) {
  desktop.addWindow(9, kEditorPid, "Second", Rect{0, 0, 400, 400});
  desktop.focus(9);
  focusSource(core, id("window:7"), core.state.generation());
  EXPECT_EQ(desktop.focusedWindow(kEditorPid), kEditorWindow);
}

// Each obstacle is cleared before the next is set up, so that each error comes from the one under
// test.
TEST_F(WindowFocusTest, MinimizedQuitAndBlockedWindowsFail) {
  desktop.focus(8);
  desktop.findWindow(kEditorWindow)->accessible->minimized = true;
  EXPECT_EQ(bridgeErrorOf([&] { focusSource(core, id("window:7"), core.state.generation()); }).kind(), BridgeError::Kind::sourceUnavailable);
  // The failed focus must not have restored the window.
  EXPECT_EQ(desktop.minimized(kEditorWindow), true);
  desktop.findWindow(kEditorWindow)->accessible->minimized = false;
  core.state.setBlockReason("screen-locked", true);
  EXPECT_EQ(bridgeErrorOf([&] { focusSource(core, id("window:7"), core.state.generation()); }).reason(), "screen-locked");
  core.state.setBlockReason("screen-locked", false);
  desktop.applications.erase(desktop.applications.begin());
  EXPECT_EQ(bridgeErrorOf([&] { focusSource(core, id("window:7"), core.state.generation()); }).kind(), BridgeError::Kind::sourceUnavailable);
}

// The generation has to be taken before takeHeldInput, which stands for the stop. The focus then
// carries an outdated generation and is refused before anything is activated or raised.
TEST_F(WindowFocusTest, AFocusReceivedBeforeAStopBringsNothingForward) {
  desktop.focus(8);
  const std::uint64_t received = core.state.generation();
  core.state.takeHeldInput();
  EXPECT_EQ(bridgeErrorOf([&] { focusSource(core, id("window:7"), received); }).kind(),
            BridgeError::Kind::inputInterrupted);
  EXPECT_EQ(desktop.activations(), 0);
  EXPECT_EQ(desktop.raises(), 0);
  EXPECT_EQ(desktop.focusedWindow(200), 8u);
}

// The desktop shifts the window by 10 when it is activated, from x 100 to 110. The version of the
// old frame passes the first comparison and fails the one after activation, and the error carries
// the version of the new frame. focusSource passes no version, so the same move does not stop it.
TEST_F(WindowFocusTest, AWindowThatMovesWhileComingForwardFailsOnlyWithAnExpectedVersion) {
  desktop.focus(8);
  desktop.moveOnActivate = Point{10, 0};
  auto state = resolveWindowSource(core, "window:7");
  auto error = bridgeErrorOf(
      [&] { focusWindowForInput(core, state, "window:7", version("window:7", kEditorFrame), core.state.generation()); });
  EXPECT_EQ(error.kind(), BridgeError::Kind::geometryChanged);
  EXPECT_EQ(error.geometryVersion(), version("window:7", Rect{110, 50, 1920, 1000}));
  // Takes the editor out of the front again, or the second focus would need no activation.
  desktop.focus(8);
  focusSource(core, id("window:7"), core.state.generation());
  EXPECT_EQ(desktop.focusedWindow(kEditorPid), kEditorWindow);
}

}  // namespace
}  // namespace orvane::native
