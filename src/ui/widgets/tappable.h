// The one kind of element a pointer tap or the tester's tap activates
// (buttons, tiles, menu items and tappable pictures are built on it).
#pragma once

#include <functional>
#include <string>

#include "ui/widget.h"

namespace orvane::ui {

struct TappableProps {
  Key key{};
  // Absent: disabled.
  std::function<void()> onTap{};
  // Corner radius of the hover and press highlight.
  double radius = 0;
  std::string semanticLabel{};
  std::string tooltip{};
  WidgetPtr child{};
};

class Tappable final : public RenderWidget {
 public:
  explicit Tappable(TappableProps props) : RenderWidget(props.key), props_(std::move(props)) {}
  const TappableProps& props() const { return props_; }
  bool enabled() const { return static_cast<bool>(props_.onTap); }
  const std::string* semanticLabel() const override {
    return props_.semanticLabel.empty() ? nullptr : &props_.semanticLabel;
  }
  std::vector<WidgetPtr> children() const override { return {props_.child}; }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  TappableProps props_;
};

inline WidgetPtr tappable(TappableProps props) { return make<Tappable>(std::move(props)); }

}  // namespace orvane::ui
