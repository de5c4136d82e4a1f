/*
 * Sizes a text run by measuring it in its resolved style within the width offered.
 */
#include "ui/widgets/text.h"

#include "ui/element.h"
#include "ui/theme.h"
#include "ui/view_root.h"

namespace orvane::ui {

Size Text::layout(Element& self, const Constraints& constraints) const {
  TextStyle style = resolveTextStyle(self, props_.style);
  Size measured = self.root().textMeasurer().measure(text_, style, constraints.maxWidth, props_.maxLines,
                                                     props_.softWrap);
  // Centred or end-aligned text needs room to move in: 40 wide within 200 takes all 200.
  if (props_.align != TextAlign::start && constraints.hasBoundedWidth()) measured.width = constraints.maxWidth;
  return constraints.constrain(measured);
}

}  // namespace orvane::ui
