// Points-based geometry shared by layout, painting and the tester.
#pragma once

#include <algorithm>
#include <limits>

namespace orvane::ui {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct Offset {
  double x = 0;
  double y = 0;
  friend Offset operator+(Offset a, Offset b) { return {a.x + b.x, a.y + b.y}; }
  friend bool operator==(const Offset&, const Offset&) = default;
};

struct Size {
  double width = 0;
  double height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;

  double right() const { return left + width; }
  double bottom() const { return top + height; }
  Offset center() const { return {left + width / 2, top + height / 2}; }
  // The right and bottom edges are excluded, so a point on the border of two adjoining rectangles
  // belongs to one of them, and an empty rectangle contains nothing.
  bool contains(Offset p) const { return p.x >= left && p.x < right() && p.y >= top && p.y < bottom(); }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct EdgeInsets {
  double left = 0;
  double top = 0;
  double right = 0;
  double bottom = 0;

  static EdgeInsets all(double v) { return {v, v, v, v}; }
  // Each argument is the inset of one side: symmetric(8, 4) has a horizontal() of 16.
  static EdgeInsets symmetric(double horizontal, double vertical) {
    return {horizontal, vertical, horizontal, vertical};
  }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
};

// The sizes a child may take: min <= size <= max on both axes.
struct Constraints {
  double minWidth = 0;
  double maxWidth = kInfinity;
  double minHeight = 0;
  double maxHeight = kInfinity;

  // The values follow the field order: both widths first, then both heights.
  static Constraints tight(Size s) { return {s.width, s.width, s.height, s.height}; }
  static Constraints loose(Size s) { return {0, s.width, 0, s.height}; }

  Constraints loosen() const { return {0, maxWidth, 0, maxHeight}; }
  // Insets larger than the space leave zero, not a negative limit: with 8 on each side, a maxWidth
  // of 100 becomes 84 and one of 10 becomes 0. An infinite maximum stays infinite.
  Constraints deflate(const EdgeInsets& e) const {
    auto shrink = [](double v, double by) { return std::max(0.0, v - by); };
    return {shrink(minWidth, e.horizontal()), shrink(maxWidth, e.horizontal()),
            shrink(minHeight, e.vertical()), shrink(maxHeight, e.vertical())};
  }
  // These constraints narrowed to also respect other.
  Constraints enforce(const Constraints& other) const {
    // std::clamp needs lo <= hi, so crossed limits are resolved in favour of the minimum.
    // Enforcing 100 to 200 on a range of 0 to 300 gives 100 to 200.
    auto clamp = [](double v, double lo, double hi) { return std::clamp(v, lo, std::max(lo, hi)); };
    return {clamp(minWidth, other.minWidth, other.maxWidth), clamp(maxWidth, other.minWidth, other.maxWidth),
            clamp(minHeight, other.minHeight, other.maxHeight),
            clamp(maxHeight, other.minHeight, other.maxHeight)};
  }
  Size constrain(Size s) const {
    // The minimum wins here too: with a minimum of 50 and a maximum of 40, each width becomes 50.
    return {std::clamp(s.width, minWidth, std::max(minWidth, maxWidth)),
            std::clamp(s.height, minHeight, std::max(minHeight, maxHeight))};
  }
  bool hasBoundedWidth() const { return maxWidth < kInfinity; }
  bool hasBoundedHeight() const { return maxHeight < kInfinity; }
  // The largest size allowed, or the smallest on an unbounded axis.
  Size biggest() const {
    // Falling back to the minimum keeps infinity out of the result when the minimum is finite.
    return {hasBoundedWidth() ? maxWidth : minWidth, hasBoundedHeight() ? maxHeight : minHeight};
  }
  friend bool operator==(const Constraints&, const Constraints&) = default;
};

}  // namespace orvane::ui
