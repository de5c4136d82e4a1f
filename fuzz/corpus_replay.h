// The fuzz targets' entry points as the corpus replay program holds them,
// each built under its own name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>

namespace orvane::fuzz {

using FuzzEntryPoint = int (*)(const std::uint8_t* data, std::size_t size);

extern const std::map<std::string_view, FuzzEntryPoint> kFuzzTargets;

}  // namespace orvane::fuzz
