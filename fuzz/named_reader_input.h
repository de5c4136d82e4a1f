// For the targets that feed several readers: the input's first line names
// the reader, and the rest, up to the input's very end, is what it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_input.h"

namespace orvane::fuzz {

struct NamedReaderInput {
  std::string_view reader;
  // A view that ends where the input ends.
  std::string_view bytes;
  const std::uint8_t* data() const { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }
};

// None when the input has no first line.
inline std::optional<NamedReaderInput> namedReaderInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = viewOf(data, size);
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  return NamedReaderInput{input.substr(0, end), input.substr(end + 1)};
}

}  // namespace orvane::fuzz
