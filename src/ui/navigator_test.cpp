/*
 * Exercises modal routes from opening to result: a tap opens a dialog or menu, a button inside or
 * a tap outside closes it, and the future then holds a value, nothing or an error. Most tests open
 * their dialog through the page that pumpPage builds, and the fake loop reads the futures.
 * Callbacks capture contexts and test locals by reference, so these must outlive the routes that
 * use them. The last test covers how the tester picks a target.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/interaction.h"
#include "ui/navigator.h"
#include "ui/testing/tester.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/menu.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;

// Hands out its state, to see when it is disposed.
class Probe final : public StatefulWidget {
 public:
  // The pointer is not owned; what it points to must still exist when the state is initialised.
  explicit Probe(std::shared_ptr<StateBase>* out) : out(out) {}
  std::shared_ptr<StateBase> createState() const override;
  std::shared_ptr<StateBase>* out;
};

class ProbeState final : public State<Probe> {
 public:
  // Sharing ownership keeps the state object alive after its element is gone, so the test can
  // still ask whether it is mounted.
  void initState() override { *widget().out = shared_from_this(); }
  WidgetPtr build(BuildContext&) override { return text("probe"); }
};

// Defined after ProbeState, since make_shared needs the complete type.
std::shared_ptr<StateBase> Probe::createState() const { return std::make_shared<ProbeState>(); }

// A page whose button opens whatever dialog the test sets up.
class NavigatorTest : public ::testing::Test {
 protected:
  // The button's callback holds its own copy of onOpen but only a reference to context, so it may
  // run only while the page's element exists.
  void pumpPage(std::function<void(BuildContext&)> onOpen) {
    tester.pumpWidget(builder([onOpen](BuildContext& context) {
      return column({.children = {text("page"),
                                  filledButton({.key = "open", .onPressed = [onOpen, &context] { onOpen(context); },
                                                .label = "Open"})}});
    }));
  }

  static WidgetPtr dialogWith(std::string title, std::vector<WidgetPtr> actions) {
    return alertDialog({.title = std::move(title), .content = text("content"), .actions = std::move(actions)});
  }

  FakeLoop loop;
  testing::Tester tester{loop};
};

TEST_F(NavigatorTest, DialogsStackAndEachReturnsItsOwnValue) {
  Future<std::optional<std::string>> outer;
  Future<std::optional<int>> inner;
  pumpPage([&](BuildContext& context) {
    // The nested callback writes to inner long after this builder has returned, which is why inner
    // is a local of the test and captured by reference.
    outer = Navigator::showDialog<std::string>(context, [&inner](BuildContext& first) {
      // Each pop must pass the exact type its showDialog was given, because the result is read
      // with std::any_cast. That is why the Done button wraps its text in std::string: a plain
      // literal would be boxed as a const char* and fail.
      return dialogWith("First", {
                                     textButton({.onPressed = [&first, &inner] {
                                                   inner = Navigator::showDialog<int>(first, [](BuildContext& second) {
                                                     return dialogWith("Second", {filledButton({.onPressed = [&second] {
                                                                                                   // The context decides which route closes. Passing
                                                                                                   // second ends the upper dialog with 7, while passing
                                                                                                   // first would address the lower one.
                                                                                                   Navigator::pop(second, 7);
                                                                                                 },
                                                                                                 .label = "Seven"})});
                                                   });
                                                 },
                                                 .label = "Deeper"}),
                                     filledButton({.onPressed = [&first] { Navigator::pop(first, std::string("done")); },
                                                   .label = "Done"}),
                                 });
    });
  });
  tester.tap(byKey("open"));
  tester.tap(byText("Deeper"));
  EXPECT_EQ(tester.modalRouteCount(), 2u);
  // Only the topmost route is searched.
  EXPECT_FALSE(tester.exists(byText("First")));
  EXPECT_FALSE(tester.exists(byText("page")));

  tester.tap(byText("Seven"));
  EXPECT_EQ(loop.resultOf(inner), 7);
  // Each push creates its own completer, so closing the upper dialog leaves the lower one's future
  // pending.
  EXPECT_FALSE(outer.isDone());
  EXPECT_TRUE(tester.exists(byText("First")));

  tester.tap(byText("Done"));
  EXPECT_EQ(loop.resultOf(outer), "done");
  EXPECT_TRUE(tester.exists(byText("page")));
}

TEST_F(NavigatorTest, ABarrierTapClosesOnlyDismissibleDialogs) {
  struct Case {
    bool dismissible;
    bool closes;
  };
  // Each case gets a fresh loop and tester, so the dialog that stays open in the second case
  // cannot affect another one.
  for (Case c : {Case{true, true}, Case{false, false}}) {
    FakeLoop caseLoop;
    testing::Tester caseTester(caseLoop);
    Future<std::optional<bool>> result;
    caseTester.pumpWidget(builder([&](BuildContext& context) {
      return filledButton({.onPressed =
                               [&] {
                                 result = Navigator::showDialog<bool>(
                                     context, [](BuildContext&) { return dialogWith("Dialog", {}); },
                                     {.barrierDismissible = c.dismissible});
                               },
                           .label = "Open"});
    }));
    caseTester.tap(byText("Open"));
    // tapOutside reports whether the tap closed something, so the same flag serves for the return
    // value, the dialog's presence and the future.
    EXPECT_EQ(caseTester.tapOutside(), c.closes);
    EXPECT_EQ(caseTester.exists(byText("Dialog")), !c.closes);
    EXPECT_EQ(result.isDone(), c.closes);
    if (c.closes) {
      // The future succeeds here: an empty optional means closed without a value, which differs
      // from a future that is still pending.
      EXPECT_EQ(caseLoop.resultOf(result), std::nullopt);
    }
  }
}

TEST_F(NavigatorTest, ClosingADialogDisposesItsTreeAtOnce) {
  std::shared_ptr<StateBase> probe;
  Future<std::optional<int>> result;
  pumpPage([&](BuildContext& context) {
    result = Navigator::showDialog<int>(context, [&probe](BuildContext& dialog) {
      return alertDialog({.title = "D",
                          .content = make<Probe>(&probe),
                          .actions = {textButton({.onPressed = [&dialog] { Navigator::pop(dialog); }, .label = "Close"})}});
    });
  });
  tester.tap(byKey("open"));
  // initState has filled the pointer by now, which proves that the dialog's content was really
  // built. ASSERT stops the test here, as the lines below dereference probe.
  ASSERT_TRUE(probe && probe->mounted());
  auto& root = tester.root();
  // Runs the button's action directly instead of through tester.tap, with no pump afterwards. The
  // checks below thus show that pop itself tears the tree down, rather than a later frame.
  activate(*tapTargetFor(tester.find(byText("Close"))));
  EXPECT_FALSE(probe->mounted());
  // The page's route is the one left.
  EXPECT_EQ(root.routes().size(), 1u);
  EXPECT_EQ(loop.resultOf(result), std::nullopt);
}

TEST_F(NavigatorTest, ClosingWithAValueOfAnotherTypeFailsTheFuture) {
  Future<std::optional<int>> result;
  pumpPage([&](BuildContext& context) {
    result = Navigator::showDialog<int>(context, [](BuildContext& dialog) {
      // The pop itself does not throw. The string is boxed, the cast to int finds no match, and
      // the completion passes an ArgumentError to the future.
      return dialogWith("D", {textButton({.onPressed = [&dialog] { Navigator::pop(dialog, std::string("x")); },
                                          .label = "Wrong"})});
    });
  });
  tester.tap(byKey("open"));
  tester.tap(byText("Wrong"));
  // The error surfaces only when the result is read, so the tap before this line must succeed.
  EXPECT_THROW(loop.resultOf(result), ArgumentError);
}

TEST_F(NavigatorTest, ThePageCannotBePopped) {
  pumpPage([](BuildContext& context) { Navigator::pop(context); });
  // The page's route is not modal, so close throws before it touches any route. The StateError
  // travels out of the button's callback through the tap.
  EXPECT_THROW(tester.tap(byKey("open")), StateError);
}

TEST_F(NavigatorTest, AMenuReportsTheSelectedItemAndSkipsDisabledOnes) {
  std::vector<int> selected;
  // The header has value 0 but is disabled, and the divider has no value given. Neither may show
  // up in selected.
  tester.pumpWidget(popupMenuButton({.entries = {{.value = 0, .child = text("Header"), .enabled = false},
                                                 {.divider = true},
                                                 {.value = 1, .child = text("Devices")},
                                                 {.key = "sign-out", .value = 2, .child = text("Sign out")}},
                                     .onSelected = [&selected](int v) { selected.push_back(v); },
                                     .child = text("Account")}));
  tester.tap(byText("Account"));
  EXPECT_FALSE(tester.isEnabled(byText("Header")));
  // Tapping a disabled entry throws rather than being ignored, and it leaves the menu open, so the
  // next tap can still choose an item.
  EXPECT_THROW(tester.tap(byText("Header")), StateError);
  tester.tap(byKey("sign-out"));
  EXPECT_EQ(selected, std::vector<int>{2});
  // A tap outside closes it without a selection.
  tester.tap(byText("Account"));
  // An unchanged list proves that closing without a result does not call onSelected with some
  // default value.
  EXPECT_TRUE(tester.tapOutside());
  EXPECT_EQ(selected, std::vector<int>{2});
}

TEST_F(NavigatorTest, TapNeedsExactlyOneEnabledTarget) {
  tester.pumpWidget(column({.children = {
                                filledButton({.onPressed = [] {}, .label = "Same"}),
                                outlinedButton({.onPressed = [] {}, .label = "Same"}),
                                textButton({.label = "Off"}),
                            }}));
  // Two enabled buttons match this text, and the tester refuses to choose between them.
  EXPECT_THROW(tester.tap(byText("Same")), StateError);
  // Here a single button matches, but without onPressed it is disabled. isEnabled can still be
  // asked about it without an exception.
  EXPECT_THROW(tester.tap(byText("Off")), StateError);
  EXPECT_FALSE(tester.isEnabled(byText("Off")));
}

}  // namespace
}  // namespace orvane::ui
