// A vertically scrolling area: as tall as its content up to the space given,
// scrolled by the renderer's wheel events.
#pragma once

#include <functional>

#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::ui {

class ScrollView final : public StatefulWidget {
 public:
  explicit ScrollView(WidgetPtr child, Key key = {}) : StatefulWidget(std::move(key)), child_(std::move(child)) {}
  const WidgetPtr& child() const { return child_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  WidgetPtr child_;
};

inline WidgetPtr scrollView(WidgetPtr child, Key key = {}) { return make<ScrollView>(std::move(child), std::move(key)); }

// What ScrollView builds: its content moved up by offset, clipped.
class ScrollViewport final : public RenderWidget {
 public:
  ScrollViewport(double offset, std::function<void(double)> scrollBy, WidgetPtr child)
      : offset_(offset), scrollBy_(std::move(scrollBy)), child_(std::move(child)) {}
  double offset() const { return offset_; }
  // Moves the content by delta points (positive: further down the content).
  void scrollBy(double delta) const { scrollBy_(delta); }
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  double offset_;
  std::function<void(double)> scrollBy_;
  WidgetPtr child_;
};

}  // namespace orvane::ui
