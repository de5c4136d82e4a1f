/*
 * Checks the rectangles that layout widgets produce, by pumping small trees into a 1000 by 700
 * window and reading positions through keys. The expected numbers all derive from that window
 * size, so changing it in the fixture changes them too. The tests cover alignment, sharing of free
 * width, rebuilding on resize, containment and scroll limits.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;

class LayoutTest : public ::testing::Test {
 protected:
  FakeLoop loop;
  testing::Tester tester{loop, {.windowSize = {1000, 700}}};
};

TEST_F(LayoutTest, AColumnAtMostSomeWidthSitsCentredAtTheTopWithMargins) {
  tester.pumpWidget(align(Alignment::topCenter(),
                          maxWidth(780, padding({16, 8, 16, 0}, column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                                                        .mainAxisSize = MainAxisSize::min,
                                                                        .spacing = 10,
                                                                        .children = {sizedBox(std::nullopt, 40.0, nullptr),
                                                                                     make<SizedBox>(std::nullopt, 60.0, nullptr, "b")}})))));
  Rect b = tester.rectOf(byKey("b"));
  // The 780 wide box leaves 110 on each side, so with the padding b starts at 126. Its top is 58:
  // padding 8, the first child's 40 and spacing 10. Having no width of its own, b is stretched to
  // 748.
  EXPECT_EQ(b, (Rect{(1000 - 780) / 2.0 + 16, 8 + 40 + 10, 780 - 32, 60}));
}

TEST_F(LayoutTest, ExpandedChildrenShareWhatTheOthersLeave) {
  tester.pumpWidget(row({.children = {make<SizedBox>(100.0, 10.0, nullptr, "fixed"),
                                      make<Expanded>(make<SizedBox>(std::nullopt, 10.0, nullptr, "one"), 1),
                                      make<Expanded>(make<SizedBox>(std::nullopt, 10.0, nullptr, "three"), 3)}}));
  // The fixed child leaves 900, split in four parts by the factors 1 and 3: 225 and 675. The last
  // child therefore starts at 100 + 225 = 325.
  EXPECT_EQ(tester.rectOf(byKey("one")).width, 225);
  EXPECT_EQ(tester.rectOf(byKey("three")).width, 675);
  EXPECT_EQ(tester.rectOf(byKey("three")).left, 325);
}

TEST_F(LayoutTest, ALayoutBuilderChoosesByTheWidthItIsGivenAndFollowsTheWindow) {
  auto rows = make<LayoutBuilder>([](BuildContext&, const Constraints& c) -> WidgetPtr {
    auto a = make<SizedBox>(std::nullopt, 20.0, text("Screen Capture"), "a");
    auto b = make<SizedBox>(std::nullopt, 20.0, text("Remote Control"), "b");
    // The choice depends on the constraints at layout, not on the window directly. At 1000 this
    // gives a row, at 500 a column.
    if (c.maxWidth >= 600) return row({.spacing = 16, .children = {expanded(a), expanded(b)}});
    return column({.crossAxisAlignment = CrossAxisAlignment::stretch, .children = {a, b}});
  });
  tester.pumpWidget(rows);
  EXPECT_EQ(tester.rectOf(byKey("a")).top, tester.rectOf(byKey("b")).top);
  // No pump follows, so the resize itself has to bring the layout up to date before the rectangles
  // are read.
  tester.setWindowSize({500, 700});
  EXPECT_LT(tester.rectOf(byKey("a")).top, tester.rectOf(byKey("b")).top);
  EXPECT_EQ(tester.rectOf(byKey("a")).width, 500);
}

TEST_F(LayoutTest, EveryElementGetsARectangleInsideItsParent) {
  tester.pumpWidget(center(column({.mainAxisSize = MainAxisSize::min,
                                   .children = {text("Account service unavailable"),
                                                text("Check your connection, then try again.")}})));
  // The finder's predicate accepts everything, so the check also covers elements that the widgets
  // create internally. An element without a parent has nothing to be compared with and is skipped.
  std::vector<Element*> all = tester.findAll(testing::Finder("all", [](const Element&) { return true; }));
  for (Element* e : all) {
    if (!e->parent()) continue;
    const Rect& r = e->rect();
    const Rect& p = e->parent()->rect();
    EXPECT_GE(r.left, p.left);
    EXPECT_GE(r.top, p.top);
    // The tolerance absorbs rounding when a position and a size are added up; left and top are
    // compared directly.
    EXPECT_LE(r.right(), p.right() + 1e-9);
    EXPECT_LE(r.bottom(), p.bottom() + 1e-9);
  }
  EXPECT_GT(tester.rectOf(byText("Account service unavailable")).width, 0);
}

TEST_F(LayoutTest, AScrollViewIsAsTallAsItsRoomAndScrollsWithinItsContent) {
  std::vector<WidgetPtr> items;
  for (int i = 0; i < 30; ++i) items.push_back(make<SizedBox>(std::nullopt, 50.0, nullptr, "item" + std::to_string(i)));
  tester.pumpWidget(make<ScrollView>(column({.mainAxisSize = MainAxisSize::min, .children = items}), "scroll"));
  // The key belongs to the ScrollView, but the scrolling is done by the ScrollViewport, which is
  // its first child.
  Element& viewport = tester.find(byKey("scroll")).childAt(0);
  EXPECT_EQ(viewport.rect().height, 700);
  // Thirty items of 50 make 1500 of content in a view of 700, so the offset stops at 800 and the
  // last item ends at 700.
  viewport.widgetAs<ScrollViewport>()->scrollBy(5000);
  tester.pump();
  EXPECT_EQ(tester.rectOf(byKey("item29")).bottom(), 700);
  // Going back 100 from 800 gives 700, which puts the last item's bottom at 800. Had the surplus
  // of the 5000 been kept, this step would show no movement.
  viewport.widgetAs<ScrollViewport>()->scrollBy(-100);
  tester.pump();
  EXPECT_EQ(tester.rectOf(byKey("item29")).bottom(), 800);
}

}  // namespace
}  // namespace orvane::ui
