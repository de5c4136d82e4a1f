/*
 * Converts bytes to base64 text and back in two alphabets. The public functions pick the alphabet
 * and the padding and leave the work to one shared encoder and one shared decoder. The decoder
 * looks characters up in tables built at compile time from the same strings the encoder indexes,
 * so both directions follow one definition. It treats "=" as a foreign character, so padding has
 * to be stripped before it runs.
 */
#include "core/base64.h"

#include <array>
#include <cstdint>

namespace orvane {

namespace {

constexpr std::string_view kStandardAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

using DecodeTable = std::array<std::int8_t, 256>;

// Inverts an alphabet: a character's entry is its position, and -1 marks a character outside it.
// With the url alphabet "-" maps to 62 while "+" stays -1.
constexpr DecodeTable makeDecodeTable(std::string_view alphabet) {
  DecodeTable table{};
  table.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<std::uint8_t>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = makeDecodeTable(kStandardAlphabet);
constexpr DecodeTable kUrlTable = makeDecodeTable(kUrlAlphabet);

std::string encode(const std::uint8_t* data, std::size_t size, std::string_view alphabet,
                   bool pad) {
  std::string out;
  out.reserve((size + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // "foo" gives 0x666F6F, which splits into 25, 38, 61 and 47: "Zm9v".
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    out += alphabet[group & 0x3F];
  }
  const std::size_t rest = size - i;
  // A single byte fills one character and the top 2 bits of the next, the rest being zero: "f"
  // gives 25 and 32, so "Zg".
  if (rest == 1) {
    const std::uint32_t group = data[i] << 16;
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t group = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(group >> 18) & 0x3F];
    out += alphabet[(group >> 12) & 0x3F];
    out += alphabet[(group >> 6) & 0x3F];
    if (pad) out += '=';
  }
  return out;
}

// Decodes unpadded text. A final group of 2 or 3 characters carries 1 or 2
// bytes; the bits it holds beyond them must be zero so that every byte
// sequence has exactly one accepted text.
std::optional<Bytes> decodeUnpadded(std::string_view text, const DecodeTable& table) {
  // A lone last character holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bitCount = 0;
  for (const char c : text) {
    // The cast keeps the index within 0 to 255 where char is signed.
    const std::int8_t sextet = table[static_cast<std::uint8_t>(c)];
    if (sextet < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
    bitCount += 6;
    // After a byte is taken, 4, 2 or 0 bits stay pending, and the mask below drops the ones
    // already written.
    if (bitCount >= 8) {
      bitCount -= 8;
      out.push_back(static_cast<std::uint8_t>(bits >> bitCount));
      bits &= (1u << bitCount) - 1;
    }
  }
  // "Zh" yields the byte 0x66 and leaves 0001, so it is refused; "Zg" leaves 0000.
  if (bits != 0) return std::nullopt;
  return out;
}

std::string_view asChars(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string base64UrlEncode(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kUrlAlphabet,
                false);
}

std::string base64UrlEncode(const Bytes& bytes) { return base64UrlEncode(asChars(bytes)); }

std::string base64UrlEncodePadded(std::string_view bytes) {
  return encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), kUrlAlphabet, true);
}

std::optional<Bytes> base64UrlDecode(std::string_view text) {
  return decodeUnpadded(text, kUrlTable);
}

std::string base64Encode(const Bytes& bytes) {
  return encode(bytes.data(), bytes.size(), kStandardAlphabet, true);
}

std::optional<Bytes> base64Decode(std::string_view text) {
  // Without this test "Zg" would pass, because the decoder accepts text without padding.
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // Empty text passes the length test; comparing with its size keeps it from being indexed, and it
  // decodes to no bytes.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  // A third "=" or one inside the text is outside the alphabet and refused
  // by the decoder.
  return decodeUnpadded(text.substr(0, text.size() - padding), kStandardTable);
}

}  // namespace orvane
