/*
 * Takes the child's size under the same constraints, or an empty size fitted to them.
 */
#include "ui/widgets/tappable.h"

#include "ui/element.h"

namespace orvane::ui {

Size Tappable::layout(Element& self, const Constraints& constraints) const {
  if (self.childCount() == 0) return constraints.constrain({});
  return self.layoutChild(self.childAt(0), constraints);
}

}  // namespace orvane::ui
