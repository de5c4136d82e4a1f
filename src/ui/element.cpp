/*
 * Keeps a tree of live elements in step with the widgets that describe it. A state change or scope
 * notification marks an element dirty and hands it to the view root; rebuild() then produces the
 * new child widgets, and updateChildren() reuses, inflates or unmounts child elements, recursing
 * through updateWith() and mount(). Layout runs downward, and computeRects() follows it because it
 * reads the sizes and offsets that layout stored. Layout builders are the exception: their
 * children are built inside performLayout(), once the constraints are known.
 */
#include "ui/element.h"

#include <algorithm>
#include <atomic>
#include <typeinfo>

#include "core/async/loop.h"
#include "core/errors.h"
#include "ui/error_widget.h"
#include "ui/view_root.h"

namespace orvane::ui {
namespace {

// Later code switches on this result and uses static_cast, which stays valid because canUpdate()
// lets only a widget of the same concrete type replace the current one.
Element::Category categoryOf(const Widget& widget) {
  if (dynamic_cast<const StatelessWidget*>(&widget)) return Element::Category::stateless;
  if (dynamic_cast<const StatefulWidget*>(&widget)) return Element::Category::stateful;
  if (dynamic_cast<const ScopeWidget*>(&widget)) return Element::Category::scope;
  if (dynamic_cast<const RenderWidget*>(&widget)) return Element::Category::render;
  if (dynamic_cast<const LayoutBuilder*>(&widget)) return Element::Category::layoutBuilder;
  throw ArgumentError("Unknown kind of widget");
}

bool canUpdate(const Widget& current, const Widget& next) {
  return typeid(current) == typeid(next) && current.key() == next.key();
}

// A failing build shows the failure in place and reports it, so one broken
// widget leaves the rest of the tree consistent.
template <typename Fn>
WidgetPtr guardedBuild(Fn build) {
  try {
    return build();
  } catch (...) {
    auto error = std::current_exception();
    Loop::current().reportFrameworkError(error);
    return errorWidget(error);
  }
}

std::atomic<std::uint64_t> lastSerial{0};

}  // namespace

BuildContext& StateBase::context() const {
  if (!element_) throw StateError("This state is no longer mounted");
  return *element_;
}

void StateBase::setState(const std::function<void()>& fn) {
  if (!element_) throw StateError("setState() called after dispose()");
  if (fn) fn();
  element_->markNeedsBuild();
}

// The category is read from the widget_ member because the parameter has already been moved from;
// this needs widget_ declared before category_.
Element::Element(ViewRoot& root, Route& route, Element* parent, WidgetPtr widget)
    : root_(&root),
      route_(&route),
      parent_(parent),
      widget_(std::move(widget)),
      category_(categoryOf(*widget_)),
      depth_(parent ? parent->depth_ + 1 : 0),
      serial_(++lastSerial) {}

Element::~Element() = default;

void Element::mount() {
  mounted_ = true;
  if (category_ == Category::stateful) {
    state_ = static_cast<const StatefulWidget&>(*widget_).createState();
    state_->element_ = this;
    state_->widget_ = widget_;
    // A failed initState() skips didChangeDependencies(), but the state is still built below.
    try {
      state_->initState();
      state_->didChangeDependencies();
    } catch (...) {
      Loop::current().reportFrameworkError(std::current_exception());
    }
  }
  rebuild();
}

void Element::unmount() {
  for (auto& child : children_) child->unmount();
  // The sets hold raw pointers, so both directions are cut before this element can be destroyed.
  for (Element* scope : dependencies_) scope->dependents_.erase(this);
  for (Element* dependent : dependents_) dependent->dependencies_.erase(this);
  dependencies_.clear();
  dependents_.clear();
  mounted_ = false;
  dirty_ = false;
  root_->forget(this);
  if (state_) {
    try {
      state_->dispose();
    } catch (...) {
      Loop::current().reportFrameworkError(std::current_exception());
    }
    // Cleared only after dispose(), which may still use context(); from here on setState() throws.
    state_->element_ = nullptr;
  }
}

void Element::markNeedsBuild() {
  if (!mounted_ || dirty_) return;
  dirty_ = true;
  root_->markDirty(this);
}

void Element::addDependency(Element& scope) {
  dependencies_.insert(&scope);
  scope.dependents_.insert(this);
}

void Element::rebuild() {
  // Cleared before building, so a setState() made during the build queues the element again.
  dirty_ = false;
  switch (category_) {
    case Category::stateless:
      updateChildren({guardedBuild([this] { return static_cast<const StatelessWidget&>(*widget_).build(*this); })});
      break;
    case Category::stateful:
      if (dependenciesChanged_) {
        dependenciesChanged_ = false;
        // Only the error reporting of guardedBuild() matters here: its result is dropped, and
        // build() runs even after a failure.
        guardedBuild([this] {
          state_->didChangeDependencies();
          return WidgetPtr();
        });
      }
      updateChildren({guardedBuild([this] { return state_->build(*this); })});
      break;
    case Category::scope:
      updateChildren({static_cast<const ScopeWidget&>(*widget_).child()});
      break;
    case Category::render:
      updateChildren(static_cast<const RenderWidget&>(*widget_).children());
      break;
    case Category::layoutBuilder:
      layoutBuilt_ = false;
      break;
  }
}

std::unique_ptr<Element> Element::inflate(WidgetPtr widget) {
  auto element = std::make_unique<Element>(*root_, *route_, this, std::move(widget));
  element->mount();
  return element;
}

void Element::updateChildren(std::vector<WidgetPtr> widgets) {
  std::erase(widgets, nullptr);
  std::vector<std::unique_ptr<Element>> old = std::move(children_);
  children_.clear();
  // Keyed widgets match the old child with the same key and type anywhere;
  // the others match the unkeyed old children in order.
  std::vector<std::unique_ptr<Element>> matched(widgets.size());
  std::size_t nextUnkeyed = 0;
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const Widget& next = *widgets[i];
    if (!next.key().empty()) {
      for (auto& candidate : old) {
        // A taken candidate becomes null, so a second widget with the same key finds no match and
        // gets a new element.
        if (candidate && canUpdate(*candidate->widget_, next)) {
          matched[i] = std::move(candidate);
          break;
        }
      }
      continue;
    }
    while (nextUnkeyed < old.size() && (!old[nextUnkeyed] || !old[nextUnkeyed]->widget_->key().empty())) {
      ++nextUnkeyed;
    }
    // An unkeyed old child is used up even on a mismatch: old Text, Button against new Button,
    // Text reuses neither.
    if (nextUnkeyed < old.size()) {
      if (canUpdate(*old[nextUnkeyed]->widget_, next)) matched[i] = std::move(old[nextUnkeyed]);
      ++nextUnkeyed;
    }
  }
  // Leftovers are unmounted before replacements are inflated, so an old state's dispose() precedes
  // the new one's initState().
  for (auto& left : old) {
    if (left) left->unmount();
  }
  old.clear();
  children_.reserve(widgets.size());
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    if (matched[i]) {
      matched[i]->updateWith(widgets[i]);
      children_.push_back(std::move(matched[i]));
    } else {
      children_.push_back(inflate(widgets[i]));
    }
  }
}

void Element::updateWith(WidgetPtr widget) {
  // Passing the same widget object to a clean element skips its whole subtree; a dirty one must go
  // on to rebuild().
  if (widget == widget_ && !dirty_) return;
  WidgetPtr old = std::exchange(widget_, std::move(widget));
  if (old != widget_) {
    if (category_ == Category::stateful) {
      state_->widget_ = widget_;
      state_->didUpdateWidgetBase(*old);
    } else if (category_ == Category::scope) {
      const auto& next = static_cast<const ScopeWidget&>(*widget_);
      if (next.updateShouldNotify(static_cast<const ScopeWidget&>(*old))) {
        for (Element* dependent : dependents_) {
          dependent->dependenciesChanged_ = true;
          dependent->markNeedsBuild();
        }
      }
    } else if (category_ == Category::layoutBuilder) {
      layoutBuilt_ = false;
    }
  }
  rebuild();
}

Size Element::layoutChild(Element& child, const Constraints& constraints) {
  return child.performLayout(constraints);
}

Size Element::performLayout(const Constraints& constraints) {
  constraints_ = constraints;
  // Only a render widget places its children, so offsets from an earlier layout are reset to zero
  // first.
  for (auto& child : children_) child->offset_ = {};
  if (category_ == Category::render) {
    size_ = constraints.constrain(static_cast<const RenderWidget&>(*widget_).layout(*this, constraints));
    return size_;
  }
  // The builder runs again only for new constraints or after its widget was replaced or rebuilt.
  if (category_ == Category::layoutBuilder && (!layoutBuilt_ || builtFor_ != constraints)) {
    layoutBuilt_ = true;
    builtFor_ = constraints;
    updateChildren({guardedBuild(
        [this, &constraints] { return static_cast<const LayoutBuilder&>(*widget_).builder()(*this, constraints); })});
  }
  // An element without children takes the smallest size the constraints allow.
  size_ = children_.empty() ? constraints.constrain({}) : children_.front()->performLayout(constraints);
  return size_;
}

void Element::computeRects(Offset origin) {
  rect_ = {origin.x + offset_.x, origin.y + offset_.y, size_.width, size_.height};
  for (auto& child : children_) child->computeRects({rect_.left, rect_.top});
}

}  // namespace orvane::ui
