// Shared by the fuzz targets: the input as text, or as JSON text decoded
// strictly (text that is not JSON is of no interest to the wire readers).
//
// A reader is handed the input's own bytes, in the buffer of exactly their
// size that libFuzzer (and the corpus replay) gives, so that a read one byte
// past them is a finding. A std::string keeps a readable NUL after its text
// and would hide it: a copy is made only for a reader that takes a
// std::string, and text a target pieces together goes into an ExactBuffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane::fuzz {

inline std::string_view viewOf(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// For the readers that take a std::string.
inline std::string textOf(const std::uint8_t* data, std::size_t size) { return std::string(viewOf(data, size)); }

// Bytes in a heap block of exactly their size, nothing readable after them.
class ExactBuffer {
 public:
  explicit ExactBuffer(std::size_t size) : bytes_(std::make_unique<char[]>(size)), size_(size) {}
  explicit ExactBuffer(std::string_view text) : ExactBuffer(text.size()) {
    std::copy(text.begin(), text.end(), bytes_.get());
  }
  char* data() { return bytes_.get(); }
  std::string_view view() const { return {bytes_.get(), size_}; }

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t size_;
};

inline std::optional<Value> decodeJson(std::string_view text) {
  try {
    return parseJson(text);
  } catch (const Exception&) {
    return std::nullopt;
  }
}

inline std::optional<Value> decodeJson(const std::uint8_t* data, std::size_t size) {
  return decodeJson(viewOf(data, size));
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
