/*
 * Checks which controls Tab stops at and how far a page scrolls to reveal a row, using a real
 * widget tree in a 600 by 400 window. Both tests pump a tree, call the functions of interaction.h
 * directly and compare elements or rectangles.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/interaction.h"
#include "ui/testing/tester.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;

class KeyboardTest : public ::testing::Test {
 protected:
  // Call this after pumpWidget: contentElement is null while the route has no built content, and
  // the result is dereferenced here.
  std::vector<Element*> stops() { return focusStops(*tester.root().topRoute().contentElement()); }

  FakeLoop loop;
  testing::Tester tester{loop, {.windowSize = {600, 400}}};
};

TEST_F(KeyboardTest, TabStopsAtEveryEnabledControlOnceAndASwitchTileIsOneStop) {
  auto onChanged = [](bool) {};
  tester.pumpWidget(column({.children = {
                                textField({.key = "field"}),
                                switchListTile({.key = "tile", .title = "Remote access", .onChanged = onChanged}),
                                switchWidget({.key = "switch", .onChanged = onChanged}),
                                listTile({.key = "row",
                                          .title = text("Studio"),
                                          .trailing = textButton({.onPressed = [] {}, .label = "Remove"}),
                                          .onTap = [] {}}),
                                filledButton({.label = "Disabled"}),
                            }}));
  // The tile's inner switch is folded into the tile, while the free-standing switch counts. The
  // row and its Remove button are two stops, because only switches are folded into a tappable. The
  // button without onPressed is disabled and adds none.
  const std::vector<Element*> expected = {
      editableLineIn(tester.find(byKey("field"))), tapTargetFor(tester.find(byText("Remote access"))),
      &tester.find(byKey("switch")), tapTargetFor(tester.find(byText("Studio"))),
      tapTargetFor(tester.find(byText("Remove")))};
  EXPECT_EQ(stops(), expected);
}

TEST_F(KeyboardTest, RevealingAControlScrollsThePageJustEnoughToShowIt) {
  std::vector<WidgetPtr> rows;
  for (int i = 0; i < 12; ++i) {
    // Twelve rows of 100 make 1200 of content in a view of 400, so the offset can go up to 800.
    rows.push_back(make<SizedBox>(std::nullopt, 100.0, nullptr, "row-" + std::to_string(i)));
  }
  tester.pumpWidget(scrollView(column({.mainAxisSize = MainAxisSize::min, .children = rows})));
  auto rowRect = [&](int i) { return tester.rectOf(byKey("row-" + std::to_string(i))); };

  revealInScrollViews(tester.find(byKey("row-2")));
  tester.pump();
  EXPECT_EQ(rowRect(0).top, 0) << "a row in sight moved the page";

  // The row lies at 600 to 700, so its bottom is 300 past the view and the offset becomes 300. The
  // pump is needed before reading rectangles, which move only at layout.
  revealInScrollViews(tester.find(byKey("row-6")));
  tester.pump();
  EXPECT_EQ(rowRect(6).bottom(), 400);

  // At offset 300 this row lies at 800 to 900; scrolling 500 more reaches the limit of 800.
  revealInScrollViews(tester.find(byKey("row-11")));
  tester.pump();
  EXPECT_EQ(rowRect(11).bottom(), 400);

  // Now the row is above the view, at -700, so the page scrolls back to offset 100 and aligns its
  // top.
  revealInScrollViews(tester.find(byKey("row-1")));
  tester.pump();
  EXPECT_EQ(rowRect(1).top, 0);
}

}  // namespace
}  // namespace orvane::ui
