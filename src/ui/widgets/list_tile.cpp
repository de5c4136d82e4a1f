/*
 * Builds a list row from optional leading, title, subtitle and trailing widgets. The theme
 * supplies default text styles for title and subtitle. The finished row is wrapped for taps only
 * when a handler is set.
 */
#include "ui/widgets/list_tile.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/tappable.h"

namespace orvane::ui {

WidgetPtr ListTile::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  WidgetPtr title = props_.title
                        ? make<DefaultTextStyle>(theme.textTheme.bodyLarge.withColor(theme.colorScheme.onSurface), props_.title)
                        : nullptr;
  WidgetPtr subtitle =
      props_.subtitle
          ? make<DefaultTextStyle>(theme.textTheme.bodyMedium.withColor(theme.colorScheme.onSurfaceVariant), props_.subtitle)
          : nullptr;
  WidgetPtr texts = column({.crossAxisAlignment = CrossAxisAlignment::start,
                            .mainAxisSize = MainAxisSize::min,
                            .spacing = 2,
                            .children = {title, subtitle}});
  // The expanded text column takes the width the other two leave, which pushes trailing to the far
  // end.
  WidgetPtr body = row({.spacing = 16, .children = {props_.leading, expanded(texts), props_.trailing}});
  // The minimum of 56 includes the padding, as the padding sits inside the constrained box.
  body = make<ConstrainedBox>(Constraints{0, kInfinity, 56, kInfinity}, padding(props_.padding, body));
  if (!props_.onTap) return body;
  return tappable({.onTap = props_.onTap, .radius = 0, .child = std::move(body)});
}

}  // namespace orvane::ui
