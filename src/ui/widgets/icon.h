// Small pictograms, named by what they show; the renderer draws each from
// its icon font.
#pragma once

#include <optional>
#include <string>

#include "ui/color.h"
#include "ui/widget.h"

namespace orvane::ui {

enum class IconKind {
  accountCircle, check, close, cloudOff, cropFrame, delete_, deleteForever, description, devices,
  email, error, info, laptop, lock, logout, phone, phoneLock, refresh, share, tablet, warning, desktop,
  qrCode, androidPhone, iPhone
};
// Must name the last enumerator, so a kind appended after iPhone has to be entered here too; with
// the default numbering it is 24, for 25 kinds.
inline constexpr IconKind kLastIconKind = IconKind::iPhone;

struct IconProps {
  Key key{};
  double size = 24;
  std::optional<Color> color{};
  std::string semanticLabel{};
};

class Icon final : public RenderWidget {
 public:
  // The key is read from props before the move, because the base class is initialised ahead of the
  // members.
  Icon(IconKind kind, IconProps props = {}) : RenderWidget(props.key), kind_(kind), props_(std::move(props)) {}
  IconKind kind() const { return kind_; }
  const IconProps& props() const { return props_; }
  const std::string* semanticLabel() const override {
    // The pointer leads into this widget and is valid only while the widget lives; an empty label
    // gives null.
    return props_.semanticLabel.empty() ? nullptr : &props_.semanticLabel;
  }
  Size layout(Element&, const Constraints& constraints) const override {
    return constraints.constrain({props_.size, props_.size});
  }

 private:
  IconKind kind_;
  IconProps props_;
};

inline WidgetPtr icon(IconKind kind, IconProps props = {}) { return make<Icon>(kind, std::move(props)); }

}  // namespace orvane::ui
