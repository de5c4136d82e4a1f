/*
 * Builds random request identifiers and checks whether a text has their form.
 */
#include "account/request_ids.h"

#include "platform/crypto.h"

namespace orvane::account {

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string newWorkerAuthRequestId() {
  static constexpr char kDigits[] = "0123456789abcdef";
  Bytes bytes = platform::secureRandomBytes(16);
  // Keeps the low four bits and puts the version 4 in the high ones: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Forces the top two bits to binary 10, so 0xFF becomes 0xBF and the digit is 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

bool isUuidForm(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}


}  // namespace orvane::account
