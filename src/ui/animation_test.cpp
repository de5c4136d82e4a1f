/*
 * Tests the size and theme animations in virtual time, where the clock is stepped by
 * tester.advance and halfway and arrival points can be hit exactly. Each test pumps a first state,
 * changes the target, then samples on the way and at the end.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/theme.h"
#include "ui/widgets/animated_size.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;
using testing::byKey;

WidgetPtr boxOfHeight(double height) {
  return align(Alignment::topLeft(), make<AnimatedSize>(180ms, sizedBox(100.0, height), "box"));
}

class AnimatedSizeTest : public ::testing::Test {
 protected:
  // The height a frame drawn now shows (between the animation's own frames).
  double height() {
    tester.root().scheduleFrame();
    tester.pump();
    return tester.rectOf(byKey("box")).height;
  }

  // Declared before the tester, which is built on it and so must be destroyed first.
  FakeLoop loop;
  testing::Tester tester{loop};
};

TEST_F(AnimatedSizeTest, TheFirstHeightIsTakenAtOnceAndANewOneIsReachedOverTheDuration) {
  tester.pumpWidget(boxOfHeight(40));
  EXPECT_EQ(height(), 40);

  tester.pumpWidget(boxOfHeight(240));
  // No virtual time has passed since the new target, so the old height still shows.
  EXPECT_EQ(height(), 40);
  tester.advance(90ms);
  EXPECT_GT(height(), 40);
  EXPECT_LT(height(), 240);
  tester.advance(90ms);
  EXPECT_EQ(height(), 240);
  // height() itself schedules a frame, so both counts are taken with no call to it in between.
  const auto frames = tester.root().frameCount();
  tester.advance(1s);
  EXPECT_EQ(tester.root().frameCount(), frames) << "frames went on after the animation arrived";
  EXPECT_EQ(height(), 240);
}

TEST_F(AnimatedSizeTest, ATargetChangedOnTheWaySetsOutFromTheHeightShownWithoutAJump) {
  tester.pumpWidget(boxOfHeight(40));
  tester.pumpWidget(boxOfHeight(240));
  tester.advance(90ms);
  const double midway = height();

  tester.pumpWidget(boxOfHeight(40));
  EXPECT_EQ(height(), midway);
  tester.advance(60ms);
  EXPECT_LT(height(), midway);
  EXPECT_GT(height(), 40);
  // 60ms and 120ms make up the full 180ms: a changed target gets a whole duration of its own, not
  // the 90ms left of the first.
  tester.advance(120ms);
  EXPECT_EQ(height(), 40);
}

TEST(AnimatedThemeTest, ABrightnessChangeBlendsThePageThemeOverTheThemeAnimation) {
  FakeLoop loop;
  const ViewRootOptions options{.themeAnimation = 200ms};
  testing::Tester tester(loop, options);
  // Written by the builder on each build, so it holds the page colour of the latest one.
  Color background;
  tester.pumpWidget(builder([&background](BuildContext& context) {
    background = Theme::of(context).pageBackground;
    return text("page");
  }));
  const Color light = options.lightTheme.pageBackground;
  const Color dark = options.darkTheme.pageBackground;
  ASSERT_EQ(background, light);

  tester.root().setBrightness(Brightness::dark);
  tester.pump();
  EXPECT_EQ(background, light);
  tester.advance(100ms);
  EXPECT_NE(background, light);
  EXPECT_NE(background, dark);
  // The red channel shows the direction of the blend, not just that the colour changed.
  EXPECT_LT(background.red(), light.red());
  EXPECT_GT(background.red(), dark.red());
  tester.advance(100ms);
  EXPECT_EQ(background, dark);
}

}  // namespace
}  // namespace orvane::ui
