/*
 * Reads, writes and checks a rectangle of doubles; fromJson lets a zero or negative size through,
 * and RemoteSource::fromJson then rejects it with isValid.
 */
#include "protocol/remote_rect.h"

#include <cmath>

#include "protocol/field_readers.h"

namespace orvane::protocol {

RemoteRect::RemoteRect(double left, double top, double width, double height)
    : left_(left), top_(top), width_(width), height_(height) {}

RemoteRect RemoteRect::fromJson(const ValueMap& json) {
  const double left = requiredDouble(json, "left");
  const double top = requiredDouble(json, "top");
  const double width = requiredDouble(json, "width");
  const double height = requiredDouble(json, "height");
  return RemoteRect(left, top, width, height);
}

ValueMap RemoteRect::toJson() const {
  ValueMap json;
  json.reserve(4);
  json.append("left", Value(left_));
  json.append("top", Value(top_));
  json.append("width", Value(width_));
  json.append("height", Value(height_));
  return json;
}

// Left and top may be negative. The sizes need the finite checks beside the comparisons because
// infinity is greater than 0.
bool RemoteRect::isValid() const {
  return std::isfinite(left_) && std::isfinite(top_) && std::isfinite(width_) &&
         std::isfinite(height_) && width_ > 0 && height_ > 0;
}

}  // namespace orvane::protocol
