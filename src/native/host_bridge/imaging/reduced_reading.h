// Reading a large picture into a smaller one without holding it whole: rows
// are read a band at a time and each band is averaged down at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "native/host_bridge/imaging/image.h"

namespace orvane::native {

// Reads rows [y, y + rows) of the picture as a width x rows image; none when
// they cannot be read.
using RowReader = std::function<std::optional<Image>(int y, int rows)>;

// The smallest whole factor that brings width x height within maxPixels
// (1 when it fits already; maxPixels below 1 counts as 1).
int reductionFactor(int width, int height, std::int64_t maxPixels);

// The width x height picture reduced by reductionFactor (area-averaged),
// read whole when it fits and otherwise in bands of as many rows as the
// factor; none when a read fails or returns another size.
std::optional<Image> readReduced(int width, int height, std::int64_t maxPixels, const RowReader& read);

}  // namespace orvane::native
