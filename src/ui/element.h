// One node of the live tree: holds the current widget, its state (for
// stateful widgets), its children and, after layout, its rectangle.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <typeinfo>
#include <vector>

#include "ui/geometry.h"
#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::ui {

class ViewRoot;
class Route;

class Element {
 public:
  enum class Category { stateless, stateful, scope, render, layoutBuilder };

  Element(ViewRoot& root, Route& route, Element* parent, WidgetPtr widget);
  Element(const Element&) = delete;
  Element& operator=(const Element&) = delete;
  ~Element();

  const Widget& widget() const { return *widget_; }
  const WidgetPtr& widgetPtr() const { return widget_; }
  template <typename W>
  const W* widgetAs() const {
    return dynamic_cast<const W*>(widget_.get());
  }
  Category category() const { return category_; }
  Element* parent() const { return parent_; }
  std::size_t childCount() const { return children_.size(); }
  Element& childAt(std::size_t i) const { return *children_.at(i); }
  const std::vector<std::unique_ptr<Element>>& children() const { return children_; }
  StateBase* state() const { return state_.get(); }
  bool mounted() const { return mounted_; }
  bool dirty() const { return dirty_; }
  int depth() const { return depth_; }
  // Unique among the elements made in this process: names the element to
  // observers outside the tree (assistive technology) without holding it.
  std::uint64_t serial() const { return serial_; }
  ViewRoot& root() const { return *root_; }
  Route& route() const { return *route_; }

  // The nearest scope of type S above this element, or nullptr; this element
  // is rebuilt whenever that scope notifies.
  template <typename S>
  const S* dependOn() {
    for (Element* e = parent_; e; e = e->parent_) {
      if (auto* scope = e->widgetAs<S>()) {
        addDependency(*e);
        return scope;
      }
    }
    return nullptr;
  }
  // The nearest ancestor widget of type W, without a dependency.
  template <typename W>
  const W* findAncestorWidget() const {
    for (Element* e = parent_; e; e = e->parent_) {
      if (auto* w = e->widgetAs<W>()) return w;
    }
    return nullptr;
  }
  // The nearest ancestor state of type S.
  template <typename S>
  S* findAncestorState() const {
    for (Element* e = parent_; e; e = e->parent_) {
      if (auto* s = dynamic_cast<S*>(e->state_.get())) return s;
    }
    return nullptr;
  }

  // Layout, for RenderWidget::layout: lays a child out and places it
  // relative to this element.
  Size layoutChild(Element& child, const Constraints& constraints);
  void placeChild(Element& child, Offset offset) { child.offset_ = offset; }
  Size size() const { return size_; }
  const Constraints& constraints() const { return constraints_; }
  // The rectangle in window coordinates (valid after a frame).
  const Rect& rect() const { return rect_; }

  void markNeedsBuild();

 private:
  friend class ViewRoot;
  friend class StateBase;

  void mount();
  void unmount();
  void rebuild();
  void updateChildren(std::vector<WidgetPtr> widgets);
  void updateWith(WidgetPtr widget);
  std::unique_ptr<Element> inflate(WidgetPtr widget);
  void addDependency(Element& scope);
  Size performLayout(const Constraints& constraints);
  void computeRects(Offset origin);

  ViewRoot* root_;
  Route* route_;
  Element* parent_;
  WidgetPtr widget_;
  Category category_;
  int depth_;
  std::uint64_t serial_;
  bool mounted_ = false;
  bool dirty_ = false;
  bool dependenciesChanged_ = false;
  std::shared_ptr<StateBase> state_;
  std::vector<std::unique_ptr<Element>> children_;
  std::set<Element*> dependencies_;
  std::set<Element*> dependents_;
  Constraints constraints_;
  Constraints builtFor_;
  bool layoutBuilt_ = false;
  Size size_;
  Offset offset_;
  Rect rect_;
};

}  // namespace orvane::ui
