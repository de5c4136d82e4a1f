/*
 * Turns a button's props into a widget tree shared by the four variants. The switch picks colours
 * and insets from the theme, then the content row is wrapped in padding and decoration, a minimum
 * size, a text style and finally the tap handler.
 */
#include "ui/widgets/button.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr ButtonBase::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  const ColorScheme& cs = theme.colorScheme;
  const bool on = enabled();
  const Color disabledForeground = cs.onSurface.withOpacity(0.38);

  BoxDecoration decoration{.radius = 20};
  Color foreground = props_.foregroundColor.value_or(cs.primary);
  EdgeInsets insets = EdgeInsets::symmetric(24, 10);
  switch (variant_) {
    case ButtonVariant::filled:
      // When disabled, a custom background is ignored here, while the outlined variant below keeps
      // it.
      decoration.color = on ? props_.backgroundColor.value_or(cs.primary) : cs.onSurface.withOpacity(0.12);
      foreground = props_.foregroundColor.value_or(cs.onPrimary);
      // An icon or leading widget narrows the left inset from 24 to 16.
      if (props_.icon || props_.leading) insets.left = 16;
      break;
    case ButtonVariant::outlined:
      decoration.borderColor = on ? cs.outline : cs.onSurface.withOpacity(0.12);
      if (props_.backgroundColor) decoration.color = *props_.backgroundColor;
      if (props_.icon || props_.leading) insets.left = 16;
      break;
    case ButtonVariant::text:
      insets = EdgeInsets::symmetric(12, 10);
      break;
    case ButtonVariant::icon:
      insets = EdgeInsets::all(8);
      foreground = props_.foregroundColor.value_or(cs.onSurfaceVariant);
      break;
  }
  // Comes after the switch so that the disabled colour also overrides a custom foreground.
  if (!on) foreground = disabledForeground;

  std::vector<WidgetPtr> content;
  if (props_.leading) {
    content.push_back(props_.leading);
  } else if (props_.icon) {
    content.push_back(icon(*props_.icon, {.size = variant_ == ButtonVariant::icon ? 24.0 : 18.0, .color = foreground}));
  }
  // An icon button does not draw its label; it serves as the tooltip below when none is set.
  if (variant_ != ButtonVariant::icon && !props_.label.empty()) content.push_back(text(props_.label, {.maxLines = 1}));

  WidgetPtr body = row({.mainAxisAlignment = MainAxisAlignment::center,
                        .mainAxisSize = MainAxisSize::min,
                        .spacing = 8,
                        .children = std::move(content)});
  body = container({.padding = insets, .decoration = decoration, .child = std::move(body)});
  if (variant_ != ButtonVariant::icon) {
    // Minimum sizes: 48 by 40 for text buttons, 64 by 40 for filled and outlined ones.
    body = make<ConstrainedBox>(Constraints{variant_ == ButtonVariant::text ? 48.0 : 64.0, kInfinity, 40, kInfinity},
                                std::move(body));
  }
  // The label is created without a colour of its own and takes the foreground from this style.
  body = make<DefaultTextStyle>(theme.textTheme.labelLarge.withColor(foreground), std::move(body));
  return tappable({.onTap = props_.onPressed,
                   .radius = 20,
                   .semanticLabel = props_.semanticLabel,
                   .tooltip = props_.tooltip.empty() && variant_ == ButtonVariant::icon ? props_.label : props_.tooltip,
                   .child = std::move(body)});
}

}  // namespace orvane::ui
