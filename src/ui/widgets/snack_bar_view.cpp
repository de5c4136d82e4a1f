/*
 * Shows the message on the theme's inverse surface colour, which sets it off from the page; the
 * text must use the matching onInverseSurface to stay readable.
 */
#include "ui/widgets/snack_bar_view.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr SnackBarView::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  const ColorScheme& cs = theme.colorScheme;
  return container({.padding = EdgeInsets::symmetric(16, 14),
                    .decoration = {.color = cs.inverseSurface, .radius = 4},
                    .child = text(text_, {.style = theme.textTheme.bodyMedium.withColor(cs.onInverseSurface)})});
}

}  // namespace orvane::ui
