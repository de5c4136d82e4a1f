/*
 * Checks the order, timing and early ending of snack bars, and that they can appear over a dialog.
 * Time moves only through the tester's fake loop, so the limits can be tested to the millisecond.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/testing/tester.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

using namespace std::chrono_literals;
using testing::byText;

class SnackBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tester.pumpWidget(builder([this](BuildContext& context) {
      // Keeps the page's context for use outside the builder; it is valid while the page stays in
      // the tree.
      contextOfPage = &context;
      return text("page");
    }));
  }
  FakeLoop loop;
  testing::Tester tester{loop};
  BuildContext* contextOfPage = nullptr;
};

TEST_F(SnackBarTest, SnackBarsShowOneAtATimeAndTimeOut) {
  showSnackBar(*contextOfPage, {.text = "first"});
  showSnackBar(*contextOfPage, {.text = "second", .duration = 2s});
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("first")));
  EXPECT_FALSE(tester.exists(byText("second")));

  // The first message uses the default of 4 seconds, so it is still there at 3999 ms and gone at
  // 4000.
  tester.advance(3999ms);
  EXPECT_TRUE(tester.exists(byText("first")));
  tester.advance(1ms);
  EXPECT_FALSE(tester.exists(byText("first")));
  EXPECT_TRUE(tester.exists(byText("second")));

  // The second one's 2 seconds count from when it appears, not from when it was queued; otherwise
  // it would have expired before being shown.
  tester.advance(2s);
  EXPECT_FALSE(tester.exists(byText("second")));
  // With the queue empty the layer itself is removed, not just its text.
  EXPECT_EQ(tester.root().snackBarLayer(), nullptr);
}

TEST_F(SnackBarTest, HidingOrClearingEndsTheCurrentOneEarly) {
  auto& queue = tester.root().snackBars();
  queue.show({.text = "a"});
  queue.show({.text = "b"});
  queue.show({.text = "c"});
  // Ending a brings up b, while c keeps waiting until clear drops it.
  queue.hideCurrent();
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("b")));
  queue.clear();
  tester.advance(10s);
  EXPECT_FALSE(tester.exists(byText("b")));
  EXPECT_FALSE(tester.exists(byText("c")));
}

TEST_F(SnackBarTest, ASnackBarShowsAboveAnOpenDialog) {
  (void)Navigator::showDialog<bool>(*contextOfPage, [](BuildContext& dialog) {
    // The dialog's context leads to the same root and queue as the page's, and showing the message
    // leaves the dialog open.
    return alertDialog({.title = "Devices",
                        .actions = {textButton({.onPressed = [&dialog] { showSnackBar(dialog, {.text = "Phone was removed."}); },
                                                .label = "Remove"})}});
  });
  tester.pump();
  tester.tap(byText("Remove"));
  EXPECT_TRUE(tester.exists(byText("Phone was removed.")));
  EXPECT_TRUE(tester.exists(byText("Devices")));
}

}  // namespace
}  // namespace orvane::ui
