/*
 * Builds the row from a list tile with a switch at its end, both reporting to the same onChanged.
 */
#include "ui/widgets/switch.h"

#include "ui/widgets/list_tile.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr SwitchListTile::build(BuildContext&) const {
  std::function<void()> toggle;
  // With value true a tap reports false; the tile itself stores nothing. Without onChanged, toggle
  // stays empty and the tile gets no tap action.
  if (props_.onChanged) toggle = [onChanged = props_.onChanged, value = props_.value] { onChanged(!value); };
  return listTile({.title = text(props_.title),
                   .subtitle = props_.subtitle.empty() ? nullptr : text(props_.subtitle),
                   .trailing = switchWidget({.value = props_.value, .onChanged = props_.onChanged}),
                   .onTap = std::move(toggle)});
}

}  // namespace orvane::ui
