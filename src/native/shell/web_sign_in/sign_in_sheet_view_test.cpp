/*
 * Shows the sheet on a test view root and checks that Cancel runs the handler, a tap outside does
 * nothing and dismiss removes the route.
 */
#include "native/shell/web_sign_in/sign_in_sheet_view.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/widgets/text.h"

namespace orvane::shell {
namespace {

TEST(SignInSheetView, ShowsOverTheWindowAndCancelRunsTheHandler) {
  FakeLoop loop;
  ui::testing::Tester tester(loop);
  tester.pumpWidget(ui::text("Sign in"));
  ViewRootSignInSheet sheet(tester.root());
  int cancelled = 0;
  sheet.show([&] { ++cancelled; });
  tester.pump();
  EXPECT_EQ(tester.modalRouteCount(), 1u);
  EXPECT_TRUE(tester.exists(ui::testing::byText(kSignInSheetTitle)));
  EXPECT_FALSE(tester.tapOutside()) << "only Cancel ends the sign-in";
  tester.tap(ui::testing::byText("Cancel"));
  EXPECT_EQ(cancelled, 1);
  // The Cancel handler here only counts, so the sheet is taken down by this explicit call.
  sheet.dismiss();
  tester.pump();
  EXPECT_EQ(tester.modalRouteCount(), 0u);
  sheet.dismiss();  // twice is harmless
}

}  // namespace
}  // namespace orvane::shell
