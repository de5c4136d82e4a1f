// Circular and linear progress indicators, indeterminate unless a value is set.
#pragma once

#include <optional>

#include "ui/color.h"
#include "ui/widget.h"

namespace orvane::ui {

enum class ProgressShape { circular, linear };

struct ProgressProps {
  Key key{};
  // 0 to 1; absent: indeterminate (animated).
  std::optional<double> value{};
  // The circle's diameter.
  double size = 36;
  // For the linear shape this is the height of the bar; size is then ignored.
  double strokeWidth = 4;
  std::optional<Color> color{};
};

// Only the size is worked out here; value and color play no part in layout and are exposed through
// props().
class ProgressIndicator final : public RenderWidget {
 public:
  ProgressIndicator(ProgressShape shape, ProgressProps props) : RenderWidget(props.key), shape_(shape), props_(std::move(props)) {}
  ProgressShape shape() const { return shape_; }
  const ProgressProps& props() const { return props_; }
  Size layout(Element&, const Constraints& constraints) const override {
    if (shape_ == ProgressShape::circular) return constraints.constrain({props_.size, props_.size});
    // The bar takes the whole bounded width: 300 by 4 under a maximum of 300 with the defaults.
    // Where the width is unbounded there is nothing finite to fill, so it falls back to 100.
    return constraints.constrain({constraints.hasBoundedWidth() ? constraints.maxWidth : 100, props_.strokeWidth});
  }

 private:
  ProgressShape shape_;
  ProgressProps props_;
};

inline WidgetPtr circularProgress(ProgressProps props = {}) {
  return make<ProgressIndicator>(ProgressShape::circular, std::move(props));
}
inline WidgetPtr linearProgress(ProgressProps props = {}) {
  return make<ProgressIndicator>(ProgressShape::linear, std::move(props));
}

}  // namespace orvane::ui
