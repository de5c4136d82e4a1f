/*
 * Turns 8 secure random bytes into 16 hexadecimal characters, two per byte with leading zeros
 * kept, so the text has a fixed length.
 */
#include "session/diagnostics/diagnostic_ids.h"

#include <cstdio>

#include "platform/crypto.h"

namespace orvane::session {

std::string createConnectionHealthLogInstanceId() {
  const Bytes bytes = platform::secureRandomBytes(8);
  std::string text;
  text.reserve(16);
  for (const auto byte : bytes) {
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
    text += digits;
  }
  return text;
}

}  // namespace orvane::session
