/*
 * Turns finders into user actions on a headless view. A finder is resolved to elements, those to a
 * tap target or an editable line, the action is applied, and a pump then runs ready work and draws
 * a frame if one is scheduled. Two callbacks hide which loop is driven: one runs what is ready,
 * the other lets time pass. Failures that reach the loop's error hook collect in errors_ until a
 * pump rethrows the first.
 */
#include "ui/testing/tester.h"

#include <algorithm>

#include "core/errors.h"
#include "ui/interaction.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/text.h"

namespace orvane::ui::testing {
namespace {

// Adds a match before descending, which gives tree order; a matching parent doesn't hide matching
// children.
void collect(Element& element, const Finder& finder, std::vector<Element*>& out) {
  if (finder.matches(element)) out.push_back(&element);
  for (const auto& child : element.children()) collect(*child, finder, out);
}

}  // namespace

Tester::Tester(FakeLoop& loop, ViewRootOptions options)
    : Tester(
          loop, [&loop] { loop.runUntilIdle(); }, [&loop](Duration d) { loop.advance(d); }, std::move(options)) {}

Tester::Tester(AsioLoop& loop, ViewRootOptions options)
    : Tester(
          loop, [&loop] { loop.poll(); },
          [&loop](Duration d) {
            // The loop keeps turning, running its other work, until the timer set for d from now
            // raises this flag.
            bool passed = false;
            loop.addTimer(loop.now() + d, [&passed] { passed = true; });
            loop.runUntil([&passed] { return passed; });
          },
          std::move(options)) {}

Tester::Tester(Loop& loop, std::function<void()> runReady, std::function<void(Duration)> runFor,
               ViewRootOptions options)
    : loop_(loop), runReady_(std::move(runReady)), runFor_(std::move(runFor)), options_(std::move(options)) {
  // The hook captures this, so the tester must stay where it is and the destructor has to take the
  // hook off again.
  loop_.setErrorHook([this](std::exception_ptr error) { errors_.push_back(std::move(error)); });
}

Tester::~Tester() {
  // Order matters: destroying the view can leave work on the loop, which is run while the hook can
  // still store a failure. Errors stored here are not rethrown.
  root_.reset();
  runReady_();
  loop_.setErrorHook(nullptr);
}

ViewRoot& Tester::root() {
  if (!root_) throw StateError("pumpWidget has not been called");
  return *root_;
}

void Tester::pumpWidget(WidgetPtr home) {
  if (root_) {
    root_->setHome(std::move(home));
  } else {
    root_ = std::make_unique<ViewRoot>(std::move(home), options_);
  }
  pump();
}

void Tester::pump() {
  // Ready work runs first because it may schedule the frame drawn next.
  runReady_();
  if (root_ && root_->frameScheduled()) root_->drawFrame();
  if (!errors_.empty()) {
    auto first = errors_.front();
    // Emptied before the throw, so further failures from the same pump are dropped and don't
    // resurface in the next one.
    errors_.clear();
    std::rethrow_exception(first);
  }
}

void Tester::advance(Duration d) {
  runFor_(d);
  pump();
}

std::vector<Element*> Tester::findAll(const Finder& finder) const {
  std::vector<Element*> found;
  if (!root_) return found;
  // With a dialog on top, elements of the page below it are not found.
  collect(*root_->topRoute().rootElement(), finder, found);
  if (Route* snack = root_->snackBarLayer()) collect(*snack->rootElement(), finder, found);
  return found;
}

Element& Tester::find(const Finder& finder) const {
  auto found = findAll(finder);
  if (found.size() != 1) {
    throw StateError("Expected one match for " + finder.description() + ", found " + std::to_string(found.size()));
  }
  return *found.front();
}

std::vector<Element*> Tester::targetsOf(const Finder& finder) const {
  std::vector<Element*> targets;
  for (Element* match : findAll(finder)) {
    Element* target = tapTargetFor(*match);
    // Several matches may lead to one target, such as two texts inside one button; it counts once.
    if (target && std::find(targets.begin(), targets.end(), target) == targets.end()) targets.push_back(target);
  }
  return targets;
}

bool Tester::isEnabled(const Finder& finder) const {
  auto targets = targetsOf(finder);
  return targets.size() == 1 && isEnabledTarget(*targets.front());
}

void Tester::tap(const Finder& finder) {
  auto targets = targetsOf(finder);
  // Disabled targets go before the count. With one enabled and one disabled target the tap
  // proceeds, while isEnabled, which counts first, returns false.
  std::erase_if(targets, [](Element* t) { return !isEnabledTarget(*t); });
  if (targets.size() != 1) {
    throw StateError("Expected one enabled target for " + finder.description() + ", found " +
                     std::to_string(targets.size()));
  }
  activate(*targets.front());
  pump();
}

Element& Tester::lineOf(const Finder& finder) const {
  Element* line = editableLineIn(find(finder));
  if (!line) throw StateError("No text field at " + finder.description());
  return *line;
}

void Tester::enterText(const Finder& finder, const std::string& text) {
  Element& line = lineOf(finder);
  activate(line);
  replaceText(line, text);
  pump();
}

void Tester::submit(const Finder& finder) {
  submitText(lineOf(finder));
  pump();
}

void Tester::toggle(const Finder& finder) {
  Element& match = find(finder);
  // Tests the match itself, so a finder for a label inside a switch tile is refused, whatever a
  // tap on it would reach.
  if (!match.widgetAs<Switch>() && !match.widgetAs<SwitchListTile>()) {
    throw StateError("Not a switch: " + finder.description());
  }
  tap(finder);
}

bool Tester::tapOutside() {
  bool closed = root().tapBarrier();
  pump();
  return closed;
}

Element* Tester::focusedElement() { return root().focus().focusedElement(); }

// Throws unless exactly one element matches; false means that the element exists without focus.
bool Tester::hasFocus(const Finder& finder) { return focusedElement() == &find(finder); }

std::string Tester::textOf(const Finder& finder) const {
  const auto* text = find(finder).widgetAs<Text>();
  if (!text) throw StateError("Not a text: " + finder.description());
  return text->text();
}

std::size_t Tester::modalRouteCount() const {
  if (!root_) return 0;
  return static_cast<std::size_t>(std::count_if(root_->routes().begin(), root_->routes().end(),
                                                [](const auto& r) { return r->isModal(); }));
}

void Tester::setWindowSize(Size size) {
  root().setWindowSize(size);
  pump();
}

void Tester::setLifecycleState(AppLifecycleState state) {
  root().setLifecycleState(state);
  pump();
}

}  // namespace orvane::ui::testing
