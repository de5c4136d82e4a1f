/*
 * Checks both base64 forms against known vectors, by round trips and with malformed text. Encoders
 * are compared with literal strings as well as with the decoders, since a round trip alone would
 * miss an error made the same way in both directions. The refusal tests walk through tables of bad
 * inputs and expect nullopt for each one.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Test, Rfc4648Vectors) {
  const std::vector<std::pair<std::string, std::string>> vectors = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, padded] : vectors) {
    // Without "=" find returns npos, and substr then keeps the whole text.
    const std::string unpadded = padded.substr(0, padded.find('='));
    EXPECT_EQ(base64Encode(bytesOf(plain)), padded);
    EXPECT_EQ(base64Decode(padded), bytesOf(plain));
    EXPECT_EQ(base64UrlEncode(plain), unpadded);
    EXPECT_EQ(base64UrlEncode(bytesOf(plain)), unpadded);
    EXPECT_EQ(base64UrlDecode(unpadded), bytesOf(plain));
  }
}

TEST(Base64Test, AlphabetsDifferInTheLastTwoCharacters) {
  // The first three bytes split into four sextets of 62, and 0xFF gives 63 and 48. That covers
  // both characters in which the alphabets differ, followed by "w".
  const Bytes bytes = {0xFB, 0xEF, 0xBE, 0xFF};
  EXPECT_EQ(base64Encode(bytes), "++++/w==");
  EXPECT_EQ(base64UrlEncode(bytes), "----_w");
  EXPECT_EQ(base64UrlDecode("----_w"), bytes);
  EXPECT_EQ(base64Decode("++++/w=="), bytes);
}

TEST(Base64Test, EveryLengthRoundTrips) {
  Bytes bytes;
  // The bytes grow after the checks, so the first pass tests empty input and later ones each
  // remainder modulo 3. The cast wraps the values: at length 7, 270 becomes 14.
  for (int length = 0; length <= 66; ++length) {
    EXPECT_EQ(base64Decode(base64Encode(bytes)), bytes);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(bytes)), bytes);
    bytes.push_back(static_cast<std::uint8_t>(length * 37 + 11));
  }
}

using namespace std::string_literals;

struct RejectCase {
  std::string text;
  const char* why;
};

TEST(Base64Test, UrlDecoderRefuses) {
  // "Zm9" ends in 61, whose low two bits are 01 and belong to no byte. The s suffix keeps the NUL
  // inside the string, which a plain literal would end there.
  const std::vector<RejectCase> cases = {
      {"Zg==", "padding"},           {"Zm8=", "padding"},      {"Zm9v+", "standard alphabet"},
      {"Zm/v", "standard alphabet"}, {"Zm9vY", "length 4n+1"}, {"Z", "length 4n+1"},
      {"Zh", "leftover bits"},       {"Zm9", "leftover bits"}, {"Zm 9v", "space"},
      {"Zm9v\n", "line break"},      {"Zm\0v"s, "NUL"},
  };
  for (const auto& [text, why] : cases)
    EXPECT_EQ(base64UrlDecode(text), std::nullopt) << text << ": " << why;
}

TEST(Base64Test, StandardDecoderRefuses) {
  // At most two "=" are stripped, so "Z===" reaches the decoder as "Z=" and "=Zg=" as "=Zg"; the
  // remaining "=" is refused there.
  const std::vector<RejectCase> cases = {
      {"Zg", "missing padding"},
      {"Zm8", "missing padding"},
      {"Zg=", "length"},
      {"Zh==", "leftover bits"},
      {"Zm9=", "leftover bits"},
      {"Z===", "three padding characters"},
      {"====", "only padding"},
      {"=Zg=", "padding first"},
      {"Zg==Zg==", "padding inside"},
      {"Z=g=", "padding inside"},
      {"-_8=", "url alphabet"},
      {"Zm9v YmFy", "space"},
      {"Zm9vYmFy\n", "line break"},
  };
  for (const auto& [text, why] : cases)
    EXPECT_EQ(base64Decode(text), std::nullopt) << text << ": " << why;
}

TEST(Base64Test, PaddedUrlFormKeepsTheEqualsSigns) {
  EXPECT_EQ(base64UrlEncodePadded("a"), "YQ==");
  EXPECT_EQ(base64UrlEncodePadded("ab"), "YWI=");
  EXPECT_EQ(base64UrlEncodePadded("abc"), "YWJj");
  // These bytes split into 48, 59, 51 and 63, so the last character is "_" where the standard
  // alphabet has "/".
  EXPECT_EQ(base64UrlEncodePadded("\xC3\xBC\xFF"), "w7z_");  // url alphabet
  EXPECT_EQ(base64UrlEncodePadded("J\xC3\xBCrgen"), "SsO8cmdlbg==");
}
}  // namespace
}  // namespace orvane
