/*
 * Computes the sizes of boxes that arrange other widgets, and the positions of their children.
 * Each layout takes the parent's constraints, derives those for its children, measures them
 * through the element passed as self and returns its own size. A child is measured before it is
 * placed; in Align and Flex the offset depends on the measured size. The widgets themselves store
 * no layout results.
 */
#include "ui/widgets/layout.h"

#include <algorithm>

#include "ui/element.h"

namespace orvane::ui {
namespace {

Element* onlyChild(Element& self) { return self.childCount() ? &self.childAt(0) : nullptr; }

}  // namespace

Size SizedBox::layout(Element& self, const Constraints& constraints) const {
  Constraints inner = constraints;
  // The wanted width is first brought into the parent's range and then made both minimum and
  // maximum: 500 under a range of 0 to 300 forces the child to 300.
  if (width_) inner.minWidth = inner.maxWidth = std::clamp(*width_, constraints.minWidth, constraints.maxWidth);
  if (height_) inner.minHeight = inner.maxHeight = std::clamp(*height_, constraints.minHeight, constraints.maxHeight);
  if (Element* child = onlyChild(self)) return self.layoutChild(*child, inner);
  return inner.constrain({});
}

Size ConstrainedBox::layout(Element& self, const Constraints& constraints) const {
  Constraints inner = limits_.enforce(constraints);
  if (Element* child = onlyChild(self)) return self.layoutChild(*child, inner);
  return inner.constrain({});
}

Size Padding::layout(Element& self, const Constraints& constraints) const {
  Element* child = onlyChild(self);
  if (!child) return constraints.constrain({insets_.horizontal(), insets_.vertical()});
  // Insets are taken off before the child is measured and added back afterwards: 24 on each side
  // around a child of 480 by 100 gives 528 by 148.
  Size inner = self.layoutChild(*child, constraints.deflate(insets_));
  self.placeChild(*child, {insets_.left, insets_.top});
  return constraints.constrain({inner.width + insets_.horizontal(), inner.height + insets_.vertical()});
}

Size Align::layout(Element& self, const Constraints& constraints) const {
  Element* child = onlyChild(self);
  // Loosened limits let the child be smaller than the box; under a tight minimum it would fill the
  // box and leave nothing to align.
  Size childSize = child ? self.layoutChild(*child, constraints.loosen()) : Size{};
  Size size = constraints.constrain({constraints.hasBoundedWidth() ? constraints.maxWidth : childSize.width,
                                     constraints.hasBoundedHeight() ? constraints.maxHeight : childSize.height});
  if (child) {
    // Maps -1..1 to 0..1 of the spare space: with a box of 100 and a child of 40, x of 0 gives 60
    // * 1 / 2 = 30 and x of 1 gives 60.
    self.placeChild(*child, {(size.width - childSize.width) * (alignment_.x + 1) / 2,
                             (size.height - childSize.height) * (alignment_.y + 1) / 2});
  }
  return size;
}

Size Expanded::layout(Element& self, const Constraints& constraints) const {
  if (Element* child = onlyChild(self)) return self.layoutChild(*child, constraints);
  return constraints.constrain({});
}

Size Flex::layout(Element& self, const Constraints& constraints) const {
  const bool horizontal = axis_ == Axis::horizontal;
  auto mainOf = [horizontal](Size s) { return horizontal ? s.width : s.height; };
  auto crossOf = [horizontal](Size s) { return horizontal ? s.height : s.width; };
  const double mainMax = horizontal ? constraints.maxWidth : constraints.maxHeight;
  const double mainMin = horizontal ? constraints.minWidth : constraints.minHeight;
  const double crossMax = horizontal ? constraints.maxHeight : constraints.maxWidth;
  const double crossMin = horizontal ? constraints.minHeight : constraints.minWidth;
  // Stretching needs a finite cross limit, since that limit becomes the children's minimum;
  // without one they keep their own size.
  const bool stretch = props_.crossAxisAlignment == CrossAxisAlignment::stretch && crossMax < kInfinity;

  auto childConstraints = [&](double mainLo, double mainHi) {
    double lo = stretch ? crossMax : 0;
    return horizontal ? Constraints{mainLo, mainHi, lo, crossMax} : Constraints{lo, crossMax, mainLo, mainHi};
  };

  const std::size_t count = self.childCount();
  std::vector<Size> sizes(count);
  double allocated = 0;
  double cross = 0;
  int totalFlex = 0;
  for (std::size_t i = 0; i < count; ++i) {
    Element& child = self.childAt(i);
    if (auto* flexible = child.widgetAs<Expanded>()) {
      totalFlex += flexible->flex();
      continue;
    }
    // There is no limit on the main axis here, so fixed children can together exceed mainMax; free
    // and leftover are then held at zero.
    sizes[i] = self.layoutChild(child, childConstraints(0, kInfinity));
    allocated += mainOf(sizes[i]);
    cross = std::max(cross, crossOf(sizes[i]));
  }
  const double spacing = count > 1 ? props_.spacing * static_cast<double>(count - 1) : 0;
  if (totalFlex > 0) {
    double free = mainMax < kInfinity ? std::max(0.0, mainMax - allocated - spacing) : 0;
    for (std::size_t i = 0; i < count; ++i) {
      Element& child = self.childAt(i);
      auto* flexible = child.widgetAs<Expanded>();
      if (!flexible) continue;
      // In a row 300 wide with spacing 10, one fixed child of 100 and two others of flex 1 and 3,
      // free is 300 - 100 - 20 = 180 and the shares are 45 and 135.
      double share = free * flexible->flex() / totalFlex;
      sizes[i] = self.layoutChild(child, childConstraints(flexible->tight() ? share : 0, share));
      allocated += mainOf(sizes[i]);
      cross = std::max(cross, crossOf(sizes[i]));
    }
  }
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  double mainSize = props_.mainAxisSize == MainAxisSize::max && mainMax < kInfinity
                        ? mainMax
                        : std::clamp(allocated + spacing, mainMin, std::max(mainMin, mainMax));
  double crossSize = stretch ? crossMax : std::clamp(cross, crossMin, std::max(crossMin, crossMax));

  double leftover = std::max(0.0, mainSize - allocated - spacing);
  double leading = 0;
  double between = props_.spacing;
  // With three children and 60 left over, spaceBetween adds 30 to each gap, spaceAround puts 10 at
  // the ends and adds 20 between, and spaceEvenly uses 15 in all four places.
  switch (props_.mainAxisAlignment) {
    case MainAxisAlignment::start: break;
    case MainAxisAlignment::center: leading = leftover / 2; break;
    case MainAxisAlignment::end: leading = leftover; break;
    case MainAxisAlignment::spaceBetween:
      if (count > 1) between += leftover / static_cast<double>(count - 1);
      break;
    case MainAxisAlignment::spaceAround:
      if (count > 0) {
        leading = leftover / static_cast<double>(count) / 2;
        between += leftover / static_cast<double>(count);
      }
      break;
    case MainAxisAlignment::spaceEvenly:
      leading = leftover / static_cast<double>(count + 1);
      between += leading;
      break;
  }
  double position = leading;
  for (std::size_t i = 0; i < count; ++i) {
    double childCross = crossOf(sizes[i]);
    double crossPosition = 0;
    if (props_.crossAxisAlignment == CrossAxisAlignment::center) crossPosition = (crossSize - childCross) / 2;
    if (props_.crossAxisAlignment == CrossAxisAlignment::end) crossPosition = crossSize - childCross;
    self.placeChild(self.childAt(i), horizontal ? Offset{position, crossPosition} : Offset{crossPosition, position});
    position += mainOf(sizes[i]) + between;
  }
  return horizontal ? Size{mainSize, crossSize} : Size{crossSize, mainSize};
}

Size Container::layout(Element& self, const Constraints& constraints) const {
  Constraints outer = constraints;
  if (props_.width) outer.minWidth = outer.maxWidth = std::clamp(*props_.width, constraints.minWidth, constraints.maxWidth);
  if (props_.height) {
    outer.minHeight = outer.maxHeight = std::clamp(*props_.height, constraints.minHeight, constraints.maxHeight);
  }
  Element* child = onlyChild(self);
  // Without a child the box takes the full bounded width, but only its vertical padding as height
  // unless the limits ask for more.
  if (!child) return outer.constrain({outer.hasBoundedWidth() ? outer.maxWidth : 0, props_.padding.vertical()});
  Size inner = self.layoutChild(*child, outer.deflate(props_.padding));
  self.placeChild(*child, {props_.padding.left, props_.padding.top});
  return outer.constrain({inner.width + props_.padding.horizontal(), inner.height + props_.padding.vertical()});
}

}  // namespace orvane::ui
