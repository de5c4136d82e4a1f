/*
 * Finds the element that a pointer, a key press or a test should act on, and runs that element's
 * callback. Tappable, Switch and EditableLine are the target types; isTapTarget and
 * isEnabledTarget test for them, and the searches build on those two. Searching is kept apart from
 * acting: hitTest and tapTargetFor may return a disabled target, and activate then throws
 * StateError.
 */
#include "ui/interaction.h"

#include <algorithm>

#include "core/errors.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text_field.h"

namespace orvane::ui {
namespace {

Element* firstTargetWithin(Element& element) {
  if (isTapTarget(element)) return &element;
  for (const auto& child : element.children()) {
    if (Element* found = firstTargetWithin(*child)) return found;
  }
  return nullptr;
}

void collectFocusStops(Element& element, bool insideTappable, std::vector<Element*>& out) {
  const bool enabled = isEnabledTarget(element);
  if (enabled && !(insideTappable && element.widgetAs<Switch>())) out.push_back(&element);
  // Only an enabled tappable sets the flag, so a switch inside a disabled one is still a stop of
  // its own. The flag is passed by value, so it reaches descendants but not siblings.
  insideTappable = insideTappable || (enabled && element.widgetAs<Tappable>());
  for (const auto& child : element.children()) collectFocusStops(*child, insideTappable, out);
}

const EditableLine& lineOf(Element& line) {
  const auto* editable = line.widgetAs<EditableLine>();
  if (!editable) throw ArgumentError("Not an editable text line");
  return *editable;
}

}  // namespace

bool isTapTarget(const Element& element) {
  return element.widgetAs<Tappable>() || element.widgetAs<Switch>() || element.widgetAs<EditableLine>();
}

bool isEnabledTarget(const Element& element) {
  if (auto* t = element.widgetAs<Tappable>()) return t->enabled();
  if (auto* s = element.widgetAs<Switch>()) return s->enabled();
  if (auto* line = element.widgetAs<EditableLine>()) return line->props().enabled;
  return false;
}

Element* tapTargetFor(Element& element) {
  if (Element* inside = firstTargetWithin(element)) return inside;
  for (Element* e = element.parent(); e; e = e->parent()) {
    if (isTapTarget(*e)) return e;
  }
  return nullptr;
}

Element* hitTest(Element& subtree, Offset point) {
  // Children are tried only when the parent contains the point, so content scrolled beyond a
  // viewport's rectangle cannot be hit through it.
  if (!subtree.rect().contains(point)) return nullptr;
  const auto& children = subtree.children();
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    if (Element* hit = hitTest(**it, point)) return hit;
  }
  return isTapTarget(subtree) ? &subtree : nullptr;
}

void activate(Element& target) {
  if (!isEnabledTarget(target)) throw StateError("The target is disabled");
  // Copies: the action may close the route that holds the widget.
  if (auto* t = target.widgetAs<Tappable>()) {
    auto onTap = t->props().onTap;
    onTap();
  } else if (auto* s = target.widgetAs<Switch>()) {
    auto onChanged = s->props().onChanged;
    onChanged(!s->value());
  } else if (auto* line = target.widgetAs<EditableLine>()) {
    auto focus = line->props().focus;
    focus();
  }
}

std::vector<Element*> focusStops(Element& subtree) {
  std::vector<Element*> stops;
  collectFocusStops(subtree, false, stops);
  return stops;
}

void revealInScrollViews(Element& element) {
  // Innermost first: each scroll moves the rectangles of what it holds
  // only at the next layout, so the target's is shifted by hand.
  Rect target = element.rect();
  for (Element* e = element.parent(); e; e = e->parent()) {
    const auto* viewport = e->widgetAs<ScrollViewport>();
    if (!viewport) continue;
    const Rect& view = e->rect();
    double delta = 0;
    // A target taller than the view is aligned by its top, so its beginning shows rather than its
    // end.
    if (target.top < view.top || target.height > view.height) {
      delta = target.top - view.top;
    } else if (target.bottom() > view.bottom()) {
      delta = target.bottom() - view.bottom();
    }
    if (delta == 0) continue;
    const double content = e->childCount() ? e->childAt(0).size().height : 0;
    // Clamps the new offset, then turns it back into a distance, so that target moves by what is
    // really scrolled. At offset 700 with content 1200 and view 400, a wish for 200 becomes 100.
    // The inner max keeps the upper bound from going below 0 when the content is shorter than the
    // view, as std::clamp needs ordered bounds.
    delta = std::clamp(viewport->offset() + delta, 0.0, std::max(0.0, content - view.height)) - viewport->offset();
    viewport->scrollBy(delta);
    target.top -= delta;
  }
}

Element* editableLineIn(Element& element) {
  if (element.widgetAs<EditableLine>()) return &element;
  for (const auto& child : element.children()) {
    if (Element* found = editableLineIn(*child)) return found;
  }
  return nullptr;
}

std::string replaceText(Element& line, const std::string& text) {
  const EditableLine& editable = lineOf(line);
  if (!editable.props().enabled) throw StateError("The text field is disabled");
  // The local copy stays alive even if the call replaces the widget that holds the props.
  auto edit = editable.props().edit;
  return edit(text);
}

void submitText(Element& line) {
  const EditableLine& editable = lineOf(line);
  if (!editable.props().enabled) throw StateError("The text field is disabled");
  auto submit = editable.props().submit;
  submit();
}

}  // namespace orvane::ui
