/*
 * Checks the reason and stage that validation gives for one editor window and the fixture's
 * display, as permissions, owner, visibility and minimized state change. The arguments describe
 * the editor's real owner unless a test overrides a key, so a refusal comes from the one thing
 * that was altered. The beforeWindowRead hook changes the desktop between the first read of the
 * window list and the second read of the single window, which is how the tests stage a change in
 * mid-validation.
 */
#include "native/host_bridge/sources/source_validation.h"

#include <gtest/gtest.h>

#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

class SourceValidationTest : public BridgeFixture {
 protected:
  SourceValidationTest() { addEditor(); }

  // Keys in extra replace the defaults. The owner keys are sent for display ids too, where
  // validation does not read them.
  Value args(const std::string& id, ValueMap extra = {}) {
    ValueMap map{{"sourceId", Value(id)},
                 {"ownerProcessId", Value(kEditorPid)},
                 {"ownerBundleId", Value("org.example.Editor.desktop")},
                 {"ownerStartedAt", Value(1'700'000'000'000LL)}};
    for (auto& [k, v] : extra) map.set(k, v);
    return Value(std::move(map));
  }

  std::pair<std::string, std::string> outcome(const Value& arguments) {
    Value reply = validateSourceSelection(core, arguments);
    return {reply.asMap().get("reason").asString(), reply.asMap().get("validationStage").asString()};
  }

  using Outcome = std::pair<std::string, std::string>;

  void takeOffScreen() { desktop.findWindow(kEditorWindow)->window.onScreen = false; }
};

TEST_F(SourceValidationTest, MalformedIdsAndOwnersAreArgumentFailures) {
  for (const char* id : {"window:007", "window:+7", "window::7", "window:7:7", "screen:7", "window:0"}) {
    EXPECT_EQ(outcome(args(id)), Outcome("unknown", "arguments")) << id;
  }
  EXPECT_EQ(outcome(args("window:7", {{"ownerBundleId", Value("")}})), Outcome("unknown", "arguments"));
  EXPECT_EQ(outcome(args("window:7", {{"ownerProcessId", Value(0)}})), Outcome("unknown", "arguments"));
  // A bare string is not a map, so no source id can be found in it.
  EXPECT_EQ(outcome(Value("window:7")), Outcome("unknown", "arguments"));
}

TEST_F(SourceValidationTest, PermissionsAreCheckedBeforeArguments) {
  desktop.screenRecording = false;
  EXPECT_EQ(outcome(args("window:007")), Outcome("permissionDenied", "permission"));
  desktop.screenRecording = true;
  desktop.accessibility = false;
  EXPECT_EQ(outcome(args("window:7")), Outcome("permissionDenied", "permission"));
  // A display needs no accessibility permission, so it still validates while the window is denied.
  EXPECT_EQ(outcome(args("display:1")), Outcome("available", "complete"));
}

TEST_F(SourceValidationTest, AnOnScreenWindowValidatesWithAFreshDescriptor) {
  Rect moved{120, 60, 1920, 1000};
  // The list still shows the old frame and the second read the new one; being on screen, the
  // window passes and is described where it is now.
  desktop.beforeWindowRead = [&](std::uint32_t) { desktop.findWindow(kEditorWindow)->window.frame = moved; };
  Value reply = validateSourceSelection(core, args("window:7"));
  const ValueMap& source = reply.asMap().get("source").asMap();
  EXPECT_EQ(reply.asMap().get("reason"), Value("available"));
  EXPECT_EQ(source.get("frame").asMap().get("left"), Value(120.0));
  EXPECT_EQ(source.get("geometryVersion"), Value(static_cast<long long>(version("window:7", moved))));
  EXPECT_EQ(source.get("name"), Value("Notes \xE2\x80\x94 Editor"));
  EXPECT_EQ(source.get("ownerStartedAt"), Value(1'700'000'000'000LL));
  EXPECT_FALSE(source.contains("displayId"));
}

TEST_F(SourceValidationTest, ClosedRelaunchedAndVanishingWindows) {
  EXPECT_EQ(outcome(args("window:8")), Outcome("closed", "quartz-initial"));
  EXPECT_EQ(outcome(args("display:9")), Outcome("closed", "display-bounds"));
  // Process and bundle id still agree, so the start time alone gives the relaunch away.
  EXPECT_EQ(outcome(args("window:7", {{"ownerStartedAt", Value(5)}})), Outcome("identityChanged", "owner-identity"));
  desktop.beforeWindowRead = [&](std::uint32_t) { desktop.findWindow(kEditorWindow)->window.onScreen = false; };
  // On screen in the list and off screen at the second read, the window was never matched, so its
  // state cannot be known.
  EXPECT_EQ(outcome(args("window:7")), Outcome("unknown", "visibility-transition"));
}

// The steps build on each other with the same window: minimized state false, then unreadable, then
// true, and finally no accessibility window at all.
TEST_F(SourceValidationTest, OffScreenWindowsRestOnTheirAccessibilityWindow) {
  takeOffScreen();
  EXPECT_EQ(outcome(args("window:7")), Outcome("available", "complete"));
  desktop.findWindow(kEditorWindow)->accessible->minimized = std::nullopt;
  EXPECT_EQ(outcome(args("window:7")), Outcome("unknown", "ax-minimized"));
  desktop.findWindow(kEditorWindow)->accessible->minimized = true;
  EXPECT_EQ(outcome(args("window:7")), Outcome("minimized", "ax-minimized"));
  desktop.findWindow(kEditorWindow)->accessible.reset();
  EXPECT_EQ(outcome(args("window:7")), Outcome("unknown", "ax-window-match"));
}

TEST_F(SourceValidationTest, AnOffScreenWindowThatMovesIsRefused) {
  takeOffScreen();
  // A tenth of a unit is enough, because the two frames are compared exactly.
  desktop.beforeWindowRead = [&](std::uint32_t) { desktop.findWindow(kEditorWindow)->window.frame.x += 0.1; };
  EXPECT_EQ(outcome(args("window:7")), Outcome("unknown", "offscreen-geometry"));
}

TEST_F(SourceValidationTest, BlockedSystemThrowsEvenForMalformedArguments) {
  core.state.setBlockReason("screen-locked", true);
  // An empty value would otherwise be answered with "unknown" and "arguments", so the exception
  // shows that the block is checked before the arguments.
  EXPECT_EQ(bridgeErrorOf([&] { validateSourceSelection(core, Value()); }).reason(), "screen-locked");
}

}  // namespace
}  // namespace orvane::native
