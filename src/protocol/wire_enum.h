// Lookup of an enumeration by its wire string: exact, case-sensitive.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "core/value.h"

namespace orvane::protocol {

// Tables are scanned linearly in both directions, so if a value or a string appears twice, the
// first entry wins.
template <typename Enum, std::size_t N>
using WireNames = std::array<std::pair<Enum, std::string_view>, N>;

// Gives an empty view when the table lacks the value, so a missing entry does not show up as an
// error here.
template <typename Enum, std::size_t N>
std::string_view wireNameOf(const WireNames<Enum, N>& names, Enum value) {
  for (const auto& [candidate, name] : names) {
    if (candidate == value) {
      return name;
    }
  }
  return {};
}

// A value that is not a string yields nullopt, just like an unknown name; the caller decides
// whether that is an error.
template <typename Enum, std::size_t N>
std::optional<Enum> enumFromWire(const WireNames<Enum, N>& names, const Value& value) {
  const auto* text = value.ifString();
  if (text == nullptr) {
    return std::nullopt;
  }
  for (const auto& [candidate, name] : names) {
    if (name == *text) {
      return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace orvane::protocol
