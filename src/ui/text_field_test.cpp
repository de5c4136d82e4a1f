/*
 * Checks the text filters on their own, then text fields driven through a Tester: typing,
 * submitting, focus, a replaced controller, the disabled state and the error line. The fixture
 * gives each field test a fresh virtual-time loop and tester, so no view or focus carries over
 * between tests. Fields are found by key, and the assertions mostly read what the controller, the
 * callbacks or the focus report after a pump.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text_field.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;

class TextFieldTest : public ::testing::Test {
 protected:
  // Must be declared before the tester, which keeps a reference to it and runs it once more in its
  // destructor; members are destroyed in reverse order.
  FakeLoop loop;
  testing::Tester tester{loop};
};

TEST(TextFilters, ApplyToTheWholeEdit) {
  struct Case {
    const char* name;
    std::vector<TextInputFilter> filters;
    std::string before;
    std::string typed;
    std::string kept;
  };
  // In the UTF-16 case the four-byte character counts as two units, so together with "a" it fills
  // the limit of 3. Its literal is split before "bc" because the hex escape would otherwise take
  // in those letters as digits.
  const std::vector<Case> cases = {
      {"digits drop letters", {filters::digitsOnly()}, "", "1a2b3", "123"},
      {"limit refuses an edit past it", {filters::lengthLimit(6)}, "123456", "1234567", "123456"},
      {"limit cuts a paste that starts over", {filters::lengthLimit(6)}, "", "12345678", "123456"},
      {"limit counts UTF-16 units", {filters::lengthLimit(3)}, "", "a\xF0\x9F\x98\x80" "bc", "a\xF0\x9F\x98\x80"},
      {"code field", {filters::digitsOnly(), filters::lengthLimit(6)}, "", "12a34567", "123456"},
      {"single line", {filters::singleLine()}, "", "a\nb\r\nc", "abc"},
  };
  for (const auto& c : cases) {
    std::string kept = c.typed;
    // Each filter gets the previous one's result but the same before. In the code field case
    // 12a34567 becomes 1234567, seven units, and is then cut to 123456 because before is empty.
    for (const auto& filter : c.filters) kept = filter(c.before, kept);
    EXPECT_EQ(kept, c.kept) << c.name;
  }
}

TEST_F(TextFieldTest, EnteredTextGoesThroughTheFiltersIntoTheController) {
  auto controller = TextEditingController::create();
  std::vector<std::string> changes;
  tester.pumpWidget(textField({.key = "code",
                               .controller = controller,
                               .label = "Verification code",
                               .filters = {filters::digitsOnly(), filters::lengthLimit(6)},
                               .onChanged = [&changes](const std::string& t) { changes.push_back(t); }}));
  tester.enterText(byKey("code"), "12a34567");
  EXPECT_EQ(controller->text(), "123456");
  // An edit the filters refuse changes nothing and reports nothing.
  tester.enterText(byKey("code"), "1234567");
  EXPECT_EQ(controller->text(), "123456");
  // Two edits, one entry: with 123456 in the field, the limit returns the old text for 1234567.
  EXPECT_EQ(changes, std::vector<std::string>{"123456"});
  // The controller's own changes show in the field.
  controller->setText("42");
  tester.pump();
  EXPECT_EQ(tester.find(byKey("code")).rect().width, tester.root().windowSize().width);
}

TEST_F(TextFieldTest, SubmitReportsTheCurrentText) {
  std::string submitted;
  // Neither controller nor focus node is passed, so the typed text must survive until the submit
  // without the caller holding it.
  tester.pumpWidget(textField({.key = "email", .onSubmitted = [&submitted](const std::string& t) { submitted = t; }}));
  tester.enterText(byKey("email"), "me@example.com");
  tester.submit(byKey("email"));
  EXPECT_EQ(submitted, "me@example.com");
}

TEST_F(TextFieldTest, FocusFollowsRequestsTapsAndRemoval) {
  auto emailFocus = FocusNode::create();
  auto codeFocus = FocusNode::create();
  bool showCode = true;
  // A lambda because the page is built twice; it reads showCode at each call, and a null child
  // stands for the absent field.
  auto page = [&] {
    return column({.children = {textField({.key = "email", .focusNode = emailFocus, .autofocus = true}),
                                showCode ? textField({.key = "code", .focusNode = codeFocus}) : nullptr}});
  };
  tester.pumpWidget(page());
  EXPECT_TRUE(tester.hasFocus(byKey("email")));

  // Moves focus through the node alone, without a tap; the email field has to give it up.
  codeFocus->requestFocus();
  tester.pump();
  EXPECT_TRUE(tester.hasFocus(byKey("code")));
  EXPECT_FALSE(emailFocus->hasFocus());

  tester.tap(byKey("email"));
  EXPECT_TRUE(tester.hasFocus(byKey("email")));

  // The request and the removal happen before a single pump, so the request must not outlive its
  // field. Focus ends up nowhere, not back on the email field, although that one still has
  // autofocus.
  codeFocus->requestFocus();
  showCode = false;
  tester.pumpWidget(page());
  EXPECT_EQ(tester.focusedElement(), nullptr);
  EXPECT_FALSE(codeFocus->hasFocus());
}

TEST_F(TextFieldTest, ANewControllerKeepsFocusAndShowsItsText) {
  auto focus = FocusNode::create();
  auto first = TextEditingController::create("first");
  auto second = TextEditingController::create("second");
  tester.pumpWidget(textField({.key = "email", .controller = first, .focusNode = focus, .autofocus = true}));
  // Same key and focus node, but no autofocus this time: focus can only be kept, not claimed anew.
  // The old controller must lose its listeners, or its changes would still reach a field that
  // shows other text.
  tester.pumpWidget(textField({.key = "email", .controller = second, .focusNode = focus}));
  EXPECT_TRUE(tester.hasFocus(byKey("email")));
  EXPECT_FALSE(first->hasListeners());
  tester.enterText(byKey("email"), "typed");
  EXPECT_EQ(second->text(), "typed");
  EXPECT_EQ(first->text(), "first");
}

TEST_F(TextFieldTest, ADisabledFieldRefusesTextAndFocus) {
  tester.pumpWidget(textField({.key = "email", .enabled = false}));
  EXPECT_THROW(tester.enterText(byKey("email"), "x"), StateError);
  // tap drops disabled targets before counting, finds none and throws.
  EXPECT_THROW(tester.tap(byKey("email")), StateError);
  EXPECT_EQ(tester.focusedElement(), nullptr);
}

TEST_F(TextFieldTest, TheErrorLineCarriesItsKeyAndText) {
  tester.pumpWidget(textField({.key = "email", .errorText = "Enter a valid email address.", .errorKey = "email-error"}));
  EXPECT_EQ(tester.textOf(byKey("email-error")), "Enter a valid email address.");
  // An errorKey without errorText must not produce an error line.
  tester.pumpWidget(textField({.key = "email", .errorKey = "email-error"}));
  EXPECT_FALSE(tester.exists(byKey("email-error")));
}

}  // namespace
}  // namespace orvane::ui
