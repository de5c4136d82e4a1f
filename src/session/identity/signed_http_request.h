// The device signature of one HTTP request and its four headers.
#pragma once

#include <cstdint>
#include <string>

#include "session/control_plane/header_fields.h"

namespace orvane::session {

struct SignedHttpRequest {
  std::string publicKey;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch
  std::string nonce;
  std::string signature;

  // x-pellidor-public-key, x-pellidor-timestamp, x-pellidor-nonce,
  // x-pellidor-signature, in that order.
  HeaderFields headers() const {
    return {
        {"x-pellidor-public-key", publicKey},
        {"x-pellidor-timestamp", std::to_string(timestamp)},
        {"x-pellidor-nonce", nonce},
        {"x-pellidor-signature", signature},
    };
  }
};

}  // namespace orvane::session
