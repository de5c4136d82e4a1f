// Filled, outlined, text and icon buttons.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "ui/color.h"
#include "ui/widget.h"
#include "ui/widgets/icon.h"

namespace orvane::ui {

// What a caller can set on a button, shared by the variants; some fields matter to certain
// variants only.
struct ButtonProps {
  Key key{};
  // Absent: the button is disabled.
  std::function<void()> onPressed{};
  std::string label{};
  // Drawn at size 24 in an icon button and 18 in the others, in the button's foreground colour.
  std::optional<IconKind> icon{};
  // Shown in place of the icon (for example a small progress spinner).
  WidgetPtr leading{};
  // Used by the filled variant while enabled and by the outlined one in either state; text and
  // icon buttons ignore it.
  std::optional<Color> backgroundColor{};
  // Replaces the variant's theme colour for label and icon, but not while the button is disabled.
  std::optional<Color> foregroundColor{};
  std::string tooltip{};
  std::string semanticLabel{};
};

enum class ButtonVariant { filled, outlined, text, icon };

// Holds the variant and props for the button classes below, which differ only in the variant they
// pass.
class ButtonBase : public StatelessWidget {
 public:
  // The key is copied for the base class, which is initialised first, before props is moved into
  // the member.
  ButtonBase(ButtonVariant variant, ButtonProps props)
      : StatelessWidget(props.key), variant_(variant), props_(std::move(props)) {}
  ButtonVariant variant() const { return variant_; }
  const ButtonProps& props() const { return props_; }
  // Derived from the callback, so there is no separate flag to keep in step with it.
  bool enabled() const { return static_cast<bool>(props_.onPressed); }
  WidgetPtr build(BuildContext& context) const override;

 private:
  ButtonVariant variant_;
  ButtonProps props_;
};

class FilledButton final : public ButtonBase {
 public:
  explicit FilledButton(ButtonProps props) : ButtonBase(ButtonVariant::filled, std::move(props)) {}
};
class OutlinedButton final : public ButtonBase {
 public:
  explicit OutlinedButton(ButtonProps props) : ButtonBase(ButtonVariant::outlined, std::move(props)) {}
};
class TextButton final : public ButtonBase {
 public:
  explicit TextButton(ButtonProps props) : ButtonBase(ButtonVariant::text, std::move(props)) {}
};
// Only the icon (the label, when set, becomes the tooltip's fallback).
class IconButton final : public ButtonBase {
 public:
  explicit IconButton(ButtonProps props) : ButtonBase(ButtonVariant::icon, std::move(props)) {}
};

inline WidgetPtr filledButton(ButtonProps props) { return make<FilledButton>(std::move(props)); }
inline WidgetPtr outlinedButton(ButtonProps props) { return make<OutlinedButton>(std::move(props)); }
inline WidgetPtr textButton(ButtonProps props) { return make<TextButton>(std::move(props)); }
inline WidgetPtr iconButton(ButtonProps props) { return make<IconButton>(std::move(props)); }

}  // namespace orvane::ui
