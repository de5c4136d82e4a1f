/*
 * Exercises the element tree from outside: each test pumps widgets through a Tester driven by a
 * fake loop, then checks the text on screen and how often builds and state hooks ran. Passing a
 * new root to pumpWidget() tests how elements are matched and reused, while pump() shows the
 * effect of changes made by states, notifiers or finished work. The small widgets defined between
 * the tests write what happens to them through pointers into data the test owns, so the record
 * survives the states being observed.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/async/spawn.h"
#include "ui/navigator.h"
#include "ui/state.h"
#include "ui/testing/tester.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;
using testing::byType;

// Kept outside the states, so the counts can still be read after a state is disposed and add up
// over several states sharing one journal.
struct Journal {
  int builds = 0;
  int inits = 0;
  int disposes = 0;
  int updates = 0;
  int dependencyChanges = 0;
};

// Shows its label and a counter that its state keeps.
class Counter final : public StatefulWidget {
 public:
  Counter(Key key, std::string label, Journal* journal)
      : StatefulWidget(std::move(key)), label(std::move(label)), journal(journal) {}
  std::shared_ptr<StateBase> createState() const override;
  std::string label;
  Journal* journal;
};

// The hooks reach the journal through widget(), so after an update they write to the journal of
// the new widget. The count lives in the state and survives a new label, which is what the tests
// use to tell a kept state from a fresh one.
class CounterState final : public State<Counter> {
 public:
  void initState() override { ++widget().journal->inits; }
  void didUpdateWidget(const Counter&) override { ++widget().journal->updates; }
  void didChangeDependencies() override { ++widget().journal->dependencyChanges; }
  void dispose() override { ++widget().journal->disposes; }
  WidgetPtr build(BuildContext&) override {
    ++widget().journal->builds;
    return text(widget().label + ":" + std::to_string(count));
  }
  void increment() {
    // After disposal setState() throws before it runs the function, so count stays as it was.
    setState([this] { ++count; });
  }
  int count = 0;
};

std::shared_ptr<StateBase> Counter::createState() const { return std::make_shared<CounterState>(); }

class ElementTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order: the tester goes first, while the loop it was given and
  // the journals its widgets point to still exist.
  FakeLoop loop;
  Journal journal;
  Journal other;
  testing::Tester tester{loop};
};

TEST_F(ElementTest, SameTypeAndKeyKeepsStateAndAChangedKeyStartsAFreshOne) {
  tester.pumpWidget(make<Counter>("a", "first", &journal));
  tester.stateOf<CounterState>(byType<Counter>()).increment();
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("first:1")));

  // Type and key both match, so the element gets the new widget and the count of 1 stays, shown
  // under the new label.
  tester.pumpWidget(make<Counter>("a", "renamed", &journal));
  EXPECT_TRUE(tester.exists(byText("renamed:1")));
  EXPECT_EQ(journal.updates, 1);
  EXPECT_EQ(journal.inits, 1);

  // The key differs, so the old element is unmounted and a new state starts at 0: two inits and
  // one dispose in total.
  tester.pumpWidget(make<Counter>("b", "renamed", &journal));
  EXPECT_TRUE(tester.exists(byText("renamed:0")));
  EXPECT_EQ(journal.inits, 2);
  EXPECT_EQ(journal.disposes, 1);
}

TEST_F(ElementTest, KeyedChildrenKeepTheirStatesWhenReordered) {
  // Each counter has its own journal, and only A is incremented, so a state that ended up with the
  // wrong widget would show as A:0 or B:1.
  auto list = [&](bool swapped) {
    WidgetPtr a = make<Counter>("a", "A", &journal);
    WidgetPtr b = make<Counter>("b", "B", &other);
    return column({.children = swapped ? std::vector{b, a} : std::vector{a, b}});
  };
  tester.pumpWidget(list(false));
  tester.stateOf<CounterState>(byKey("a")).increment();
  tester.pump();
  tester.pumpWidget(list(true));
  EXPECT_TRUE(tester.exists(byText("A:1")));
  EXPECT_TRUE(tester.exists(byText("B:0")));
  // One init for each counter means the swap created no state; the positions checked next show
  // that layout follows the new order.
  EXPECT_EQ(journal.inits + other.inits, 2);
  EXPECT_LT(tester.rectOf(byText("B:0")).top, tester.rectOf(byText("A:1")).top);
}

TEST_F(ElementTest, SetStateManyTimesInOneTurnRebuildsOnce) {
  tester.pumpWidget(make<Counter>("", "n", &journal));
  auto& state = tester.stateOf<CounterState>(byType<Counter>());
  int before = journal.builds;
  state.increment();
  state.increment();
  // The first increment has already queued a frame, so this task runs after it and needs another
  // one. The first frame takes in the three direct increments and shows 3; the second shows 4.
  loop.postLater([&state] { state.increment(); });
  state.increment();
  EXPECT_EQ(journal.builds, before);  // nothing builds synchronously
  loop.runUntilIdle();
  // The frame was queued before the posted task: two turns, two builds.
  EXPECT_EQ(journal.builds, before + 2);
  EXPECT_TRUE(tester.exists(byText("n:4")));
}

TEST_F(ElementTest, ADisposedStateIsNeverBuiltAgain) {
  bool shown = true;
  auto home = [&] { return shown ? make<Counter>("", "x", &journal) : text("gone"); };
  tester.pumpWidget(home());
  // Shared ownership keeps the state object alive after its element is gone, so the test can still
  // call it.
  auto state = std::static_pointer_cast<CounterState>(
      tester.find(byType<Counter>()).state()->shared_from_this());
  // Dirty, then removed by its parent in the same frame.
  state->increment();
  shown = false;
  tester.pumpWidget(home());
  int builds = journal.builds;
  EXPECT_FALSE(state->mounted());
  EXPECT_EQ(journal.disposes, 1);
  EXPECT_THROW(state->increment(), StateError);
  EXPECT_THROW(state->context(), StateError);
  tester.pump();
  EXPECT_EQ(journal.builds, builds);
}

// Loads in a coroutine that outlives the state when the state is removed.
class Loader final : public StatefulWidget {
 public:
  Loader(Key key, Completer<std::string> source, Journal* journal)
      : StatefulWidget(std::move(key)), source(std::move(source)), journal(journal) {}
  std::shared_ptr<StateBase> createState() const override;
  Completer<std::string> source;
  Journal* journal;
};

// The coroutine is static and takes a shared pointer, so its frame owns the state and the members
// it reads after the wait still exist, even if the element was removed meanwhile.
class LoaderState final : public State<Loader> {
 public:
  void initState() override { spawn(load(self(this))); }
  void dispose() override { ++widget().journal->disposes; }
  WidgetPtr build(BuildContext&) override {
    ++widget().journal->builds;
    return text(loaded_);
  }

 private:
  static Task<void> load(std::shared_ptr<LoaderState> self) {
    std::string value = co_await self->widget().source.future();
    // Needed because setState() throws once the state is disposed; the late value is simply
    // dropped.
    if (!self->mounted()) co_return;
    self->setState([&] { self->loaded_ = value; });
  }
  std::string loaded_ = "loading";
};

std::shared_ptr<StateBase> Loader::createState() const { return std::make_shared<LoaderState>(); }

TEST_F(ElementTest, WorkThatFinishesAfterTheStateIsGoneChangesNothing) {
  Completer<std::string> first;
  Completer<std::string> second;
  tester.pumpWidget(make<Loader>("a", first, &journal));
  first.complete("ready");
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("ready")));

  // The new key replaces the first loader, which accounts for one of the two disposals expected at
  // the end; removing the second loader while it still waits accounts for the other.
  tester.pumpWidget(make<Loader>("b", second, &journal));
  EXPECT_TRUE(tester.exists(byText("loading")));
  tester.pumpWidget(text("gone"));
  // Taken after the removal, so a build caused by the late completion would raise the count.
  int builds = journal.builds;
  second.complete("late");
  tester.pump();
  EXPECT_EQ(journal.builds, builds);
  EXPECT_EQ(journal.disposes, 2);
}

// A scope holding a number; only readers that depend on it rebuild.
class NumberScope final : public ScopeWidget {
 public:
  NumberScope(int value, WidgetPtr child) : ScopeWidget({}, std::move(child)), value(value) {}
  // The cast holds because an element is only updated with a widget of the same concrete type.
  bool updateShouldNotify(const ScopeWidget& old) const override {
    return static_cast<const NumberScope&>(old).value != value;
  }
  int value;
};

TEST_F(ElementTest, ScopesRebuildOnlyTheirDependantsAndOnlyWhenTheyNotify) {
  int readerBuilds = 0;
  int bystanderBuilds = 0;
  // The same child widget each time, so only the scope can cause rebuilds.
  WidgetPtr child = column({.children = {
                                builder([&](BuildContext& context) {
                                  ++readerBuilds;
                                  // Looking up the scope during the build is what registers the
                                  // dependency; the other builder never asks and so is not marked
                                  // when the number changes.
                                  return text("value " + std::to_string(context.dependOn<NumberScope>()->value));
                                }),
                                builder([&](BuildContext&) {
                                  ++bystanderBuilds;
                                  return text("bystander");
                                }),
                            }});
  tester.pumpWidget(make<NumberScope>(1, child));
  // An equal number gives no notification, and the identical child widget lets its clean element
  // return early, so neither builder runs.
  tester.pumpWidget(make<NumberScope>(1, child));
  EXPECT_EQ(readerBuilds, 1);
  // Going from 1 to 2 marks the reader alone. The column between them is not rebuilt, so the
  // reader must be reached through its own dirty mark.
  tester.pumpWidget(make<NumberScope>(2, child));
  EXPECT_TRUE(tester.exists(byText("value 2")));
  EXPECT_EQ(readerBuilds, 2);
  EXPECT_EQ(bystanderBuilds, 1);
}

class Notifier final : public ChangeNotifier {
 public:
  void bump() {
    // The value changes before the call, so a listener that reads it at once sees the new number.
    ++value;
    notifyListeners();
  }
  int value = 0;
};

TEST_F(ElementTest, ListenableBuilderFollowsItsNotifierUntilRemoved) {
  auto notifier = std::make_shared<Notifier>();
  bool shown = true;
  auto home = [&]() -> WidgetPtr {
    if (!shown) return text("gone");
    return listenableBuilder(notifier, [notifier](BuildContext&) { return text("v" + std::to_string(notifier->value)); });
  };
  tester.pumpWidget(home());
  notifier->bump();
  notifier->bump();
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("v2")));
  shown = false;
  tester.pumpWidget(home());
  // The test still holds the notifier, so an empty listener list shows that the removed builder
  // took its own listener off.
  EXPECT_FALSE(notifier->hasListeners());
}

class Observer final : public StatefulWidget {
 public:
  explicit Observer(std::vector<std::string>* seen) : seen(seen) {}
  std::shared_ptr<StateBase> createState() const override;
  std::vector<std::string>* seen;
};

// Both hooks may use context(): mount() links the element before initState(), and unmount() clears
// the link only after dispose(). The observer is registered by raw pointer, so it must be removed
// before the state is destroyed.
class ObserverState final : public State<Observer>, public LifecycleObserver {
 public:
  void initState() override { context().root().addLifecycleObserver(this); }
  void dispose() override { context().root().removeLifecycleObserver(this); }
  void didChangeAppLifecycleState(AppLifecycleState state) override {
    widget().seen->push_back(std::string(nameOf(state)));
  }
  WidgetPtr build(BuildContext&) override { return empty(); }
};

std::shared_ptr<StateBase> Observer::createState() const { return std::make_shared<ObserverState>(); }

TEST_F(ElementTest, LifecycleObserversHearChangesWhileMounted) {
  std::vector<std::string> seen;
  tester.pumpWidget(make<Observer>(&seen));
  tester.setLifecycleState(AppLifecycleState::inactive);
  // Repeating the current state adds no entry, and the pause comes after the observer is removed,
  // so two of the four calls are recorded.
  tester.setLifecycleState(AppLifecycleState::inactive);
  tester.setLifecycleState(AppLifecycleState::resumed);
  tester.pumpWidget(empty());
  tester.setLifecycleState(AppLifecycleState::paused);
  EXPECT_EQ(seen, (std::vector<std::string>{"inactive", "resumed"}));
}

TEST_F(ElementTest, AFailingBuildShowsItsErrorInPlaceAndFailsThePump) {
  auto failing = builder([](BuildContext&) -> WidgetPtr { throw StateError("broken"); });
  // The builder's exception is caught inside the tree, yet the pump still throws it to the test.
  // The tree is complete by then, so both the sibling and the error text can be found.
  EXPECT_THROW(tester.pumpWidget(column({.children = {text("sibling"), failing}})), StateError);
  EXPECT_TRUE(tester.exists(byText("sibling")));
  EXPECT_TRUE(tester.exists(testing::byTextContaining("broken")));
}

// Fails in every step of its life.
class Faulty final : public StatefulWidget {
 public:
  std::shared_ptr<StateBase> createState() const override;
};

// didChangeDependencies() is not overridden, and the failing initState() would keep it from being
// called at mount anyway.
class FaultyState final : public State<Faulty> {
 public:
  void initState() override { throw StateError("init"); }
  void dispose() override { throw StateError("dispose"); }
  WidgetPtr build(BuildContext&) override { throw StateError("build"); }
};

std::shared_ptr<StateBase> Faulty::createState() const { return std::make_shared<FaultyState>(); }

TEST_F(ElementTest, FailuresTheToolkitCatchesGoToTheFrameworkHookNotTheLoops) {
  std::vector<std::string> caught;
  // With this hook set, the failures are collected and the pumps below do not throw.
  loop.setFrameworkErrorHook([&caught](std::exception_ptr error) { caught.push_back(errorTextOf(error)); });
  tester.pumpWidget(make<Faulty>());
  tester.pumpWidget(empty());
  // The hook refers to the local vector, so it is removed before that goes out of scope.
  loop.setFrameworkErrorHook({});
  // The order shows that a state whose initState() failed is still built, and that a failing
  // dispose() does not stop the removal.
  EXPECT_EQ(caught, (std::vector<std::string>{"Bad state: init", "Bad state: build", "Bad state: dispose"}));
}

// Closing the dialog removes the button whose callback is still running. The marker is stored in
// that callback, so reading it after pop() works only if the callback outlives the removal.
TEST_F(ElementTest, ACallbackThatClosesItsOwnDialogRunsToTheEnd) {
  std::string seen;
  tester.pumpWidget(builder([&seen](BuildContext& context) {
    return filledButton({.onPressed =
                             [&context, &seen] {
                               (void)Navigator::showDialog<int>(context, [&seen](BuildContext& dialog) {
                                 // The captured text lives in the closed dialog's widget.
                                 return textButton({.onPressed =
                                                        [&dialog, &seen, marker = std::string("ran to the end")] {
                                                          Navigator::pop(dialog);
                                                          seen = marker;
                                                        },
                                                    .label = "close"});
                               });
                             },
                         .label = "open"});
  }));
  tester.tap(byText("open"));
  tester.tap(byText("close"));
  EXPECT_EQ(seen, "ran to the end");
  // Confirms that the dialog really closed, so the marker was read after its route had gone.
  EXPECT_EQ(tester.modalRouteCount(), 0u);
}

}  // namespace
}  // namespace orvane::ui
