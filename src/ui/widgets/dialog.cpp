/*
 * Builds an alert dialog as a column of title, content and end-aligned actions inside a padded,
 * rounded box. Colours and text styles come from the theme found through the build context. Parts
 * that are absent become null children, which the column skips.
 */
#include "ui/widgets/dialog.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr AlertDialog::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  const ColorScheme& cs = theme.colorScheme;
  WidgetPtr content = props_.content;
  if (content && props_.contentWidth) content = sizedBox(*props_.contentWidth, std::nullopt, content);
  if (content) {
    content = make<DefaultTextStyle>(theme.textTheme.bodyMedium.withColor(cs.onSurfaceVariant), content);
    // The loose flex share caps the scroll view at the height that title and actions leave in the
    // column, yet lets short content stay smaller.
    content = props_.scrollable ? flexible(scrollView(content)) : content;
  }
  WidgetPtr actions = props_.actions.empty()
                          ? nullptr
                          : row({.mainAxisAlignment = MainAxisAlignment::end, .spacing = 8, .children = props_.actions});
  WidgetPtr body = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                           .mainAxisSize = MainAxisSize::min,
                           .children = {
                               props_.title.empty()
                                   ? nullptr
                                   : padding({0, 0, 0, 16}, text(props_.title, {.style = theme.textTheme.headlineSmall})),
                               content,
                               actions ? padding({0, 24, 0, 0}, actions) : nullptr,
                           }});
  // The 48 is the container's padding of 24 on both sides: a contentWidth of 480 asks for a box of
  // 528.
  Constraints width = props_.contentWidth ? Constraints{*props_.contentWidth + 48, *props_.contentWidth + 48, 0, kInfinity}
                                          : Constraints{280, 560, 0, kInfinity};
  return make<ConstrainedBox>(width, container({.padding = EdgeInsets::all(24),
                                                .decoration = {.color = cs.surfaceContainerHigh, .radius = 28},
                                                .child = body}));
}

}  // namespace orvane::ui
