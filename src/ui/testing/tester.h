// Drives a screen tree headless, the way a user would: find elements (in
// the topmost route and the snack bar), tap, type, toggle, and let time
// pass. On a FakeLoop time is virtual; on an AsioLoop (end-to-end runs over
// real sockets, processes and devices) a pump runs what is ready and
// advance waits in real time.
//
//   FakeLoop loop;
//   ui::testing::Tester tester(loop);
//   tester.pumpWidget(make<MyScreen>());
//   tester.enterText(byKey("account-email-field"), "me@example.com");
//   tester.tap(byText("Continue with email"));
//   EXPECT_TRUE(tester.exists(byText("Enter a valid email address.")));
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/fake/fake_loop.h"
#include "ui/lifecycle.h"
#include "ui/testing/finder.h"
#include "ui/view_root.h"

namespace orvane::ui::testing {

class Tester {
 public:
  explicit Tester(FakeLoop& loop, ViewRootOptions options = {});
  explicit Tester(AsioLoop& loop, ViewRootOptions options = {});
  Tester(const Tester&) = delete;
  Tester& operator=(const Tester&) = delete;
  ~Tester();

  // Shows home (replacing the page's widget after the first call) and pumps.
  void pumpWidget(WidgetPtr home);
  // Runs everything due now (a frame included). Rethrows the first failure
  // that reached the loop's error hook since the last pump.
  void pump();
  // Moves time by d, firing timers on the way, then pumps.
  void advance(Duration d);

  ViewRoot& root();

  // In the topmost route and the snack bar, in tree order.
  std::vector<Element*> findAll(const Finder& finder) const;
  // Exactly one match; StateError otherwise.
  Element& find(const Finder& finder) const;
  bool exists(const Finder& finder) const { return !findAll(finder).empty(); }
  std::size_t count(const Finder& finder) const { return findAll(finder).size(); }
  // The state of the one match (a stateful widget's element).
  template <typename S>
  S& stateOf(const Finder& finder) const {
    auto* state = dynamic_cast<S*>(find(finder).state());
    if (!state) throw StateError("No state of that type at " + finder.description());
    return *state;
  }

  // Taps what the matches reach (buttons, tiles, menu items, switches,
  // fields); there must be exactly one enabled such target. Then pumps.
  void tap(const Finder& finder);
  // Whether exactly one target is reached and it is enabled.
  bool isEnabled(const Finder& finder) const;
  // Replaces the text of the one matching field through its filters, as
  // typing would. Then pumps.
  void enterText(const Finder& finder, const std::string& text);
  // Submits the one matching field (the Enter key). Then pumps.
  void submit(const Finder& finder);
  // Taps the one matching switch or switch tile. Then pumps.
  void toggle(const Finder& finder);
  // Taps outside the topmost dialog or menu; returns whether it closed.
  bool tapOutside();

  // The text field (its element) that holds focus, or nullptr.
  Element* focusedElement();
  bool hasFocus(const Finder& finder);
  // The text of the one matching Text.
  std::string textOf(const Finder& finder) const;
  Rect rectOf(const Finder& finder) const { return find(finder).rect(); }
  std::size_t modalRouteCount() const;

  void setWindowSize(Size size);
  void setWindowWidth(double width) { setWindowSize({width, root().windowSize().height}); }
  void setLifecycleState(AppLifecycleState state);

 private:
  std::vector<Element*> targetsOf(const Finder& finder) const;
  Element& lineOf(const Finder& finder) const;

  Tester(Loop& loop, std::function<void()> runReady, std::function<void(Duration)> runFor,
         ViewRootOptions options);

  Loop& loop_;
  std::function<void()> runReady_;
  std::function<void(Duration)> runFor_;
  ViewRootOptions options_;
  std::unique_ptr<ViewRoot> root_;
  std::vector<std::exception_ptr> errors_;
};

}  // namespace orvane::ui::testing
