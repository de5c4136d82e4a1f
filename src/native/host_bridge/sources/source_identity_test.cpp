/*
 * Pins down the id formats, the window matching rules, the owner checks and the geometry versions,
 * then how source ids resolve against a fake desktop. The first groups call the functions with
 * plain values. The ResolutionTest cases use the core and desktop of BridgeFixture: each adds an
 * editor window, changes the fake's state and resolves ids against it, so the order of steps
 * inside a test matters.
 */
#include "native/host_bridge/sources/source_identity.h"

#include <gtest/gtest.h>

#include "native/host_bridge/testing/bridge_test_support.h"
#include "native/host_bridge/sources/source_resolver.h"

namespace orvane::native {
namespace {

TEST(SourceIdTest, ReadsTheLastNonEmptyPartAsAnUnsigned32BitNumber) {
  // "window:7:" still gives 7 because empty parts are skipped. 4294967295 is the largest unsigned
  // 32-bit number and one more is refused. Zero is read here, though it is not canonical.
  struct Case {
    const char* id;
    std::optional<std::uint32_t> number;
  } cases[] = {{"window:7", 7u},         {"window:x:7", 7u}, {"window:", std::nullopt}, {"window:abc", std::nullopt},
               {"window:4294967296", std::nullopt}, {"window:4294967295", 4294967295u}, {"window:0", 0u},
               {"window:7:", 7u},        {"window:+7", std::nullopt}, {"window:-1", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(sourceNumber(c.id), c.number) << c.id;
}

TEST(SourceIdTest, CanonicalFormHasOnePrefixAndANonZeroNumberWithoutPadding) {
  for (const char* id : {"window:7", "display:1", "window:4294967295"}) EXPECT_TRUE(isCanonicalSourceId(id)) << id;
  // sourceNumber reads 7 from "window:07", "window::7", "screen:7" and "window:7:7", so a readable
  // id need not be canonical.
  for (const char* id : {"window:07", "window:+7", "window: 7", "window:0", "window::7", "screen:7", "window:7:7"}) {
    EXPECT_FALSE(isCanonicalSourceId(id)) << id;
  }
}

TEST(IdentityMatchTest, FramesMatchWithinTwoPointsInclusive) {
  Rect a{10, 10, 100, 100};
  EXPECT_TRUE(framesMatch(a, Rect{12, 8, 102, 98}));
  EXPECT_FALSE(framesMatch(a, Rect{12.01, 10, 100, 100}));
  EXPECT_FALSE(framesMatch(Rect{0, 0, 0, 10}, Rect{0, 0, 0, 10}));
  EXPECT_FALSE(framesMatch(a, Rect{10, 10, NAN, 100}));
}

TEST(IdentityMatchTest, TwinsMatchOnlyThroughDistinctTitles) {
  Rect frame{0, 0, 300, 200};
  std::vector<WindowIdentity> capture = {{1, "One", frame}, {1, "Two", frame}};
  std::vector<WindowIdentity> sameTitles = {{1, "Same", frame}, {1, "Same", frame}};
  // Both candidates fit by process and frame, and neither title equals "One", so nothing is
  // chosen.
  EXPECT_EQ(mutualIdentityMatch(0, capture, sameTitles), std::nullopt);
  std::vector<WindowIdentity> titled = {{1, " Two ", frame}, {1, "One", frame}};
  // "One" selects index 1, whose own title leads back to index 0. In the next check "Two" meets "
  // Two " because titles are trimmed.
  EXPECT_EQ(mutualIdentityMatch(0, capture, titled), 1u);
  EXPECT_EQ(mutualIdentityMatch(1, capture, titled), 0u);
  EXPECT_EQ(mutualIdentityMatch(5, capture, titled), std::nullopt);
}

TEST(IdentityMatchTest, MatchMustHoldBothWays) {
  Rect frame{0, 0, 300, 200};
  // The left list has a twin without a title; the right one its unique window.
  std::vector<WindowIdentity> left = {{1, std::nullopt, frame}, {1, std::nullopt, frame}};
  std::vector<WindowIdentity> right = {{1, std::nullopt, frame}};
  // left[0] finds the single right window, but from there both left twins fit and no title
  // separates them.
  EXPECT_EQ(mutualIdentityMatch(0, left, right), std::nullopt);
}

TEST(OwnerIdentityTest, UsableIdentitiesAreStrict) {
  EXPECT_TRUE(isUsableOwnerIdentity(1, "a.desktop", 1));
  EXPECT_FALSE(isUsableOwnerIdentity(0, "a.desktop", 1));
  EXPECT_FALSE(isUsableOwnerIdentity(1, "a.desktop ", 1));
  // The length 3 is given because a plain C string would end at the zero byte.
  EXPECT_FALSE(isUsableOwnerIdentity(1, std::string("a\0b", 3), 1));
  EXPECT_FALSE(isUsableOwnerIdentity(1, "a.desktop", 0));
  EXPECT_FALSE(isUsableOwnerIdentity(1, std::string(513, 'a'), 1));
}

TEST(GeometryVersionTest, HalfPointChangesMoveTheVersionAndTheSeedKeysIt) {
  GeometryVersions versions(1);
  Rect frame{100, 100, 800, 600};
  auto base = versions.of("window:7", frame);
  ASSERT_TRUE(base);
  EXPECT_GE(*base, 0);
  // 100.2 doubles to 200.4 and rounds to 200, as 100 does; 100.5 below doubles to 201 and changes
  // the version.
  EXPECT_EQ(versions.of("window:7", Rect{100.2, 100, 800, 600}), base);
  EXPECT_NE(versions.of("window:7", Rect{100.5, 100, 800, 600}), base);
  EXPECT_NE(versions.of("window:7", Rect{100, 100, 800, 601}), base);
  EXPECT_NE(versions.of("window:8", frame), base);
  EXPECT_NE(GeometryVersions(2).of("window:7", frame), base);
  EXPECT_EQ(versions.of("window:7", Rect{100, 100, INFINITY, 600}), std::nullopt);
}

class ResolutionTest : public BridgeFixture {};

TEST_F(ResolutionTest, UnreadableIdsFailFirstEvenWhileBlocked) {
  addEditor();
  core.state.setBlockReason("screen-locked", true);
  EXPECT_EQ(bridgeErrorOf([&] { resolveWindowSource(core, "window:abc"); }).message(), "Invalid window source id");
  EXPECT_EQ(bridgeErrorOf([&] { resolveDisplaySource(core, "display:"); }).message(), "Invalid display source id");
  // A readable id is refused before the window list is read.
  desktop.windowListReadable = false;
  // Both obstacles are in place now, so the reason screen-locked shows which check came first.
  auto error = bridgeErrorOf([&] { resolveWindowSource(core, "window:7"); });
  EXPECT_EQ(error.kind(), BridgeError::Kind::systemUnavailable);
  EXPECT_EQ(error.reason(), "screen-locked");
}

TEST_F(ResolutionTest, GoneOwnerlessAndMinimizedWindowsAreUnavailable) {
  addEditor();
  EXPECT_EQ(resolveWindowSource(core, "window:7").accessibility->handle, kEditorWindow);
  // Zero reads as a number, so the failure is an unavailable source and not an invalid id.
  EXPECT_EQ(bridgeErrorOf([&] { resolveWindowSource(core, "window:0"); }).kind(),
            BridgeError::Kind::sourceUnavailable);
  desktop.findWindow(kEditorWindow)->accessible->minimized = true;
  EXPECT_EQ(bridgeErrorOf([&] { resolveWindowSource(core, "window:7"); }).kind(),
            BridgeError::Kind::sourceUnavailable);
  // An unknown minimized state resolves, keeping the unknown state.
  desktop.findWindow(kEditorWindow)->accessible->minimized = std::nullopt;
  auto state = resolveWindowSource(core, "window:x:7");
  EXPECT_EQ(state.accessibility->minimized, std::nullopt);
  // The minimized state is unknown by now and the window resolved just above, so only the missing
  // owner can cause this failure.
  desktop.findWindow(kEditorWindow)->window.owner.reset();
  EXPECT_EQ(bridgeErrorOf([&] { resolveWindowSource(core, "window:7"); }).kind(),
            BridgeError::Kind::sourceUnavailable);
}

TEST_F(ResolutionTest, WithoutAccessibilityWindowsResolveUnmatched) {
  addEditor();
  desktop.accessibility = false;
  int status = 0;
  // The callback receives the status that explains the empty list; the list alone would not tell
  // disabled access from a process without windows.
  EXPECT_TRUE(accessibilityWindows(core, kEditorPid, [&](int s, int) { status = s; }).empty());
  EXPECT_EQ(status, kAccessibilityDisabledStatus);
  EXPECT_FALSE(resolveWindowSource(core, "window:7").accessibility);
}

}  // namespace
}  // namespace orvane::native
