// The two base64 forms of the wire: unpadded base64url (RFC 4648 section 5)
// for keys, nonces, signatures and tokens, padded standard base64 for image
// bytes. Decoders are strict and return nullopt on any deviation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/value.h"

namespace orvane {

std::string base64UrlEncode(const Bytes& bytes);
std::string base64UrlEncode(std::string_view bytes);
// The url alphabet with the trailing "=" padding kept, for storage keys that
// must match what earlier versions wrote.
std::string base64UrlEncodePadded(std::string_view bytes);
// Refuses padding, characters outside the url alphabet, a length of 4n+1,
// and non-zero bits left over in the last character.
std::optional<Bytes> base64UrlDecode(std::string_view text);

std::string base64Encode(const Bytes& bytes);
// Refuses a length that is not a multiple of 4, misplaced or missing padding,
// characters outside the standard alphabet, and non-zero leftover bits.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace orvane
