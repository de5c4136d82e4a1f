/*
 * Shows the exception's text in a padded box. The colours are fixed here, so building it needs no
 * scope from the tree.
 */
#include "ui/error_widget.h"

#include "core/errors.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

WidgetPtr errorWidget(const std::exception_ptr& error) {
  return container({.padding = EdgeInsets::all(8),
                    .decoration = {.color = Color{0xFFFFDAD6}},
                    .child = text(errorTextOf(error), {.style = TextStyle{12}.withColor(Color{0xFF93000A})})});
}

}  // namespace orvane::ui
