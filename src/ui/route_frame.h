// The root widget of every route: fills the window and places the route's
// content as its kind wants (page: whole window; dialog: centred; menu:
// below its anchor; snack bar: along the bottom edge).
#pragma once

#include "ui/route.h"
#include "ui/widget.h"

namespace orvane::ui {

class RouteFrame final : public RenderWidget {
 public:
  RouteFrame(RouteKind kind, Rect anchor, WidgetPtr child) : kind_(kind), anchor_(anchor), child_(std::move(child)) {}
  RouteKind kind() const { return kind_; }
  std::vector<WidgetPtr> children() const override { return {child_}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  RouteKind kind_;
  Rect anchor_;
  WidgetPtr child_;
};

}  // namespace orvane::ui
