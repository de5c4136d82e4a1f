/*
 * Holds what a route was opened with and finds the part it shows: the first child below root_, or
 * null until that tree has content.
 */
#include "ui/route.h"

#include "ui/element.h"

namespace orvane::ui {

Route::Route(RouteKind kind, WidgetPtr content, bool barrierDismissible, Rect anchor, std::optional<ThemeData> theme,
             Completion completion)
    : kind_(kind),
      content_(std::move(content)),
      barrierDismissible_(barrierDismissible),
      anchor_(anchor),
      theme_(std::move(theme)),
      completion_(std::move(completion)) {}

// Defined here because the header only declares Element, and destroying the unique_ptr needs the
// complete type.
Route::~Route() = default;

Element* Route::contentElement() const {
  if (!root_ || root_->childCount() == 0) return nullptr;
  return &root_->childAt(0);
}

}  // namespace orvane::ui
