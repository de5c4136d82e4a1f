/*
 * Lays out the page frame: a bar of fixed height with a title and actions, and a column that puts
 * it above the body.
 */
#include "ui/widgets/scaffold.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr AppBar::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  // The title expands over the width the actions leave, which keeps them at the end, and is held
  // to one line.
  std::vector<WidgetPtr> children{expanded(text(props_.title, {.style = theme.textTheme.titleLarge, .maxLines = 1}))};
  children.insert(children.end(), props_.actions.begin(), props_.actions.end());
  return container({.padding = EdgeInsets::symmetric(16, 0),
                    .height = 64,
                    .child = row({.spacing = 8, .children = std::move(children)})});
}

// The body gets the height left below the bar. A missing bar or body goes into the column as a
// null child.
WidgetPtr Scaffold::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  return container({.decoration = {.color = theme.pageBackground},
                    .child = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .children = {props_.appBar, props_.body ? expanded(props_.body) : nullptr}})});
}

}  // namespace orvane::ui
