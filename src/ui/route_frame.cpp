/*
 * Places a route's content in the window according to its kind, measuring the child first because
 * most positions depend on its size. The frame itself always takes the biggest size its
 * constraints allow.
 */
#include "ui/route_frame.h"

#include <algorithm>

#include "ui/element.h"

namespace orvane::ui {

Size RouteFrame::layout(Element& self, const Constraints& constraints) const {
  Size window = constraints.biggest();
  if (self.childCount() == 0) return window;
  Element& child = self.childAt(0);
  switch (kind_) {
    case RouteKind::page:
      self.layoutChild(child, Constraints::tight(window));
      break;
    case RouteKind::dialog: {
      // Leaves at least 40 at each side and 24 above and below: in an 800 by 600 window the box
      // may reach 720 by 552.
      Size box = self.layoutChild(child, Constraints::loose({std::max(0.0, window.width - 80),
                                                             std::max(0.0, window.height - 48)}));
      self.placeChild(child, {(window.width - box.width) / 2, (window.height - box.height) / 2});
      break;
    }
    case RouteKind::menu: {
      Size box = self.layoutChild(child, Constraints::loose({std::min(280.0, window.width), window.height}));
      double x = std::clamp(anchor_.left, 0.0, std::max(0.0, window.width - box.width));
      double y = anchor_.bottom();
      // A menu that would run past the bottom opens above its anchor. With a window height of 600,
      // an anchor from 560 to 590 and a box of 200, y becomes 360. If that is negative, 0 is used.
      if (y + box.height > window.height) y = std::max(0.0, anchor_.top - box.height);
      self.placeChild(child, {x, y});
      break;
    }
    case RouteKind::snackBar: {
      double width = std::min(window.width - 24, 640.0);
      Size box = self.layoutChild(child, {width, width, 0, window.height});
      self.placeChild(child, {(window.width - box.width) / 2, window.height - box.height - 12});
      break;
    }
  }
  return window;
}

}  // namespace orvane::ui
