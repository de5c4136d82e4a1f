// Widgets are immutable descriptions of part of the screen. The element tree
// (element.h) keeps one element per widget position; rebuilding produces new
// widgets that update the existing elements when their type and key match.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/geometry.h"

namespace orvane::ui {

class Element;
class StateBase;
// What a widget's build sees: its element.
using BuildContext = Element;

class Widget;
using WidgetPtr = std::shared_ptr<const Widget>;
// Empty means "no key". Two widgets update the same element only when their
// types and keys are equal; a different key starts a new element and state.
using Key = std::string;

class Widget {
 public:
  explicit Widget(Key key = {}) : key_(std::move(key)) {}
  Widget(const Widget&) = delete;
  Widget& operator=(const Widget&) = delete;
  virtual ~Widget() = default;

  const Key& key() const { return key_; }
  // Text the tester matches with byText (labels, not descendants).
  virtual const std::string* textContent() const { return nullptr; }
  // The label assistive technology reads, when the widget sets one.
  virtual const std::string* semanticLabel() const { return nullptr; }

 private:
  Key key_;
};

// Builds its subtree from its configuration and the scopes above it.
class StatelessWidget : public Widget {
 public:
  using Widget::Widget;
  virtual WidgetPtr build(BuildContext& context) const = 0;
};

// Has a State that lives as long as its element.
class StatefulWidget : public Widget {
 public:
  using Widget::Widget;
  virtual std::shared_ptr<StateBase> createState() const = 0;
};

// A value placed in the tree for the elements below; those that read it with
// dependOn are rebuilt when a new scope updateShouldNotify's the old one.
class ScopeWidget : public Widget {
 public:
  ScopeWidget(Key key, WidgetPtr child) : Widget(std::move(key)), child_(std::move(child)) {}
  const WidgetPtr& child() const { return child_; }
  virtual bool updateShouldNotify(const ScopeWidget& old) const = 0;

 private:
  WidgetPtr child_;
};

class LayoutPass;

// A widget that sizes and places its children itself and is drawn by the
// renderer; its children come from its configuration.
class RenderWidget : public Widget {
 public:
  using Widget::Widget;
  virtual std::vector<WidgetPtr> children() const { return {}; }
  // Lays out the children (self.childAt(i)) and returns this widget's size,
  // which must satisfy constraints.
  virtual Size layout(Element& self, const Constraints& constraints) const = 0;
};

// Builds its child during layout, from the constraints it is given.
class LayoutBuilder final : public Widget {
 public:
  using Builder = std::function<WidgetPtr(BuildContext&, const Constraints&)>;
  LayoutBuilder(Builder builder, Key key = {}) : Widget(std::move(key)), builder_(std::move(builder)) {}
  const Builder& builder() const { return builder_; }

 private:
  Builder builder_;
};

template <typename W, typename... Args>
std::shared_ptr<const W> make(Args&&... args) {
  return std::make_shared<const W>(std::forward<Args>(args)...);
}

}  // namespace orvane::ui
