// A source's frame in the coordinates the native host bridge reports.
#pragma once

#include <cstddef>

#include "core/value.h"

namespace orvane::protocol {

class RemoteRect {
 public:
  RemoteRect(double left, double top, double width, double height);

  // "left", "top", "width", "height" through requiredDouble; validity is the
  // caller's rule.
  static RemoteRect fromJson(const ValueMap& json);

  // {"left", "top", "width", "height"}
  ValueMap toJson() const;

  // All four finite, width and height greater than 0.
  bool isValid() const;

  double left() const { return left_; }
  double top() const { return top_; }
  double width() const { return width_; }
  double height() const { return height_; }

  // Numeric comparison: 0.0 equals -0.0.
  friend bool operator==(const RemoteRect&, const RemoteRect&) = default;

 private:
  double left_;
  double top_;
  double width_;
  double height_;
};

}  // namespace orvane::protocol
