/*
 * Feeds sequences of pixel deltas to a WheelNotches and compares the clicks of each step. The
 * steps of a case depend on one another, since what one scroll leaves over changes what the next
 * one gives.
 */
#include "native/host_bridge/input/wheel_notches.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::native {
namespace {

using Notches = WheelNotches::Notches;

struct Scroll {
  const char* sourceId;
  std::int32_t pixelsY;
  std::int32_t pixelsX;
  Notches expected;
};

// With 40 pixels to a click, 100 gives 2 and leaves 20, 19 makes that 39 and gives none, and 1
// more completes the third. In the turn case -10 drops the 30 before it, so -30 then reaches -40
// and clicks once.
TEST(WheelNotchesTest, ClicksOnlyOnceWholeClicksHaveGathered) {
  struct Case {
    const char* what;
    std::vector<Scroll> scrolls;
  } cases[] = {
      {"one pixel", {{"window:1", 1, 0, {0, 0}}}},
      {"a click gathered from small scrolls",
       {{"window:1", 39, 0, {0, 0}}, {"window:1", 1, 0, {1, 0}}, {"window:1", 39, 0, {0, 0}}}},
      {"the rest of a long scroll counts towards the next",
       {{"window:1", 100, 0, {2, 0}}, {"window:1", 19, 0, {0, 0}}, {"window:1", 1, 0, {1, 0}}}},
      {"downwards", {{"window:1", -50, 0, {-1, 0}}, {"window:1", -30, 0, {-1, 0}}}},
      {"each axis keeps its own rest",
       {{"window:1", 30, -30, {0, 0}}, {"window:1", 0, -10, {0, -1}}, {"window:1", 10, 0, {1, 0}}}},
      {"a turn of direction starts afresh",
       {{"window:1", 30, 0, {0, 0}}, {"window:1", -10, 0, {0, 0}}, {"window:1", -30, 0, {-1, 0}},
        {"window:1", 39, 0, {0, 0}}}},
      {"another source starts afresh",
       {{"window:1", 30, 30, {0, 0}}, {"display:2", 30, 30, {0, 0}}, {"display:2", 10, 10, {1, 1}}}},
      {"the largest delta", {{"display:2", 10000, -10000, {250, -250}}}},
  };
  for (const auto& c : cases) {
    // A new wheel for each case, or the rest of the case before would count here.
    WheelNotches wheel;
    for (const auto& s : c.scrolls) {
      const auto notches = wheel.scroll(s.sourceId, s.pixelsY, s.pixelsX);
      EXPECT_EQ(notches.vertical, s.expected.vertical) << c.what << ": " << s.pixelsY;
      EXPECT_EQ(notches.horizontal, s.expected.horizontal) << c.what << ": " << s.pixelsX;
    }
  }
}

// Without the reset the second 30 would make 60 and click; the final 10 reaches 40 only from the
// second scroll.
TEST(WheelNotchesTest, AResetForgetsWhatWasLeftOver) {
  WheelNotches wheel;
  EXPECT_EQ(wheel.scroll("window:1", 30, -30), (Notches{0, 0}));
  wheel.reset();
  EXPECT_EQ(wheel.scroll("window:1", 30, -30), (Notches{0, 0}));
  EXPECT_EQ(wheel.scroll("window:1", 10, -10), (Notches{1, -1}));
}

}  // namespace
}  // namespace orvane::native
