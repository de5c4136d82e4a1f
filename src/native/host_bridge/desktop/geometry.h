// Points and rectangles in global display coordinates (origin at the top
// left of the screen, y growing downwards).
#pragma once

#include <cmath>

namespace orvane::native {

struct Point {
  double x = 0;
  double y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  double maxX() const { return x + width; }
  double maxY() const { return y + height; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Finite edges and a positive size.
bool isUsableFrame(const Rect& frame);

// The area of the overlap of two rectangles; 0 when they do not overlap or
// the overlap is not finite.
double intersectionArea(const Rect& a, const Rect& b);

// Rounds to the nearest integer, halves away from zero.
inline double roundHalfAway(double v) { return std::round(v); }

}  // namespace orvane::native
