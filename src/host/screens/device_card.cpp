/*
 * Wraps a list tile in a card inside a builder callback, because the theme comes from a
 * BuildContext and deviceCard itself receives none.
 */
#include "host/screens/device_card.h"

#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"

namespace orvane::host {

ui::WidgetPtr deviceCard(DeviceCardProps props, ui::Key key) {
  // The closure owns the props, so they outlive this call, and as the lambda is not mutable, a
  // later rebuild reads them unchanged. An empty subtitle becomes a null widget rather than an
  // empty text.
  return ui::builder(
      [props = std::move(props)](ui::BuildContext& context) {
        const auto& theme = ui::Theme::of(context);
        return ui::card(
            {.child = ui::listTile({.leading = ui::icon(props.icon),
                                    .title = ui::text(props.title, {.style = theme.textTheme.titleMedium,
                                                                    .maxLines = props.titleMaxLines}),
                                    .subtitle = props.subtitle.empty()
                                                    ? nullptr
                                                    : ui::text(props.subtitle, {.style = theme.textTheme.bodyMedium}),
                                    .trailing = props.action})});
      },
      std::move(key));
}

}  // namespace orvane::host
