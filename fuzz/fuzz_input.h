// Shared by the fuzz targets: the input as text, or as JSON text decoded
// strictly (text that is not JSON is of no interest to the wire readers).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane::fuzz {

inline std::string textOf(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

inline std::optional<Value> decodeJson(const std::uint8_t* data, std::size_t size) {
  try {
    return parseJson(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const Exception&) {
    return std::nullopt;
  }
}

// Writes a value as JSON text and decodes it again, as the other side of the
// wire would.
inline Value throughJsonText(const Value& value) { return parseJson(toJson(value)); }

// A record the reader accepted must survive its own writer; anything else is
// a finding.
inline void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

}  // namespace orvane::fuzz
