/*
 * Checks the crypto functions against published vectors where the output is fixed, and by
 * properties where it is random. Signatures, digests and the HMAC are compared byte for byte;
 * generated keys and random bytes are checked for length, for differing between calls, or for
 * working together. Rejected input is covered on both paths: false from verifying, ArgumentError
 * from a seed.
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

namespace orvane::platform {
namespace {

// Reads two digits at a time: "72" gives the single byte 0x72, and "" gives no bytes. An odd last
// digit is ignored, so the literals need an even length.
Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// RFC 8032 section 7.1, test 1 (empty message) and test 2 (one byte).
TEST(Ed25519, MatchesRfc8032Vectors) {
  struct Case {
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
       "4655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
       "eb00d291612bb0c00"},
  };
  for (const auto& c : cases) {
    const auto pair = Ed25519KeyPair::fromSeed(fromHex(c.seed));
    EXPECT_EQ(pair.publicKey(), fromHex(c.publicKey));
    const Bytes message = fromHex(c.message);
    // Ed25519 signing uses no randomness, so the same seed and message must give exactly this
    // signature.
    EXPECT_EQ(pair.sign(message), fromHex(c.signature));
    EXPECT_TRUE(ed25519Verify(pair.publicKey(), message, fromHex(c.signature)));
  }
}

TEST(Ed25519, VerifyIsFalseForTamperedOrMalformedInput) {
  const auto pair = Ed25519KeyPair::generate();
  const Bytes message = {1, 2, 3};
  const Bytes signature = pair.sign(message);
  EXPECT_TRUE(ed25519Verify(pair.publicKey(), message, signature));

  Bytes flipped = signature;
  // One flipped bit keeps the length at 64, so the signature passes the length check and is
  // refused by the verification itself.
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519Verify(pair.publicKey(), message, flipped));
  EXPECT_FALSE(ed25519Verify(pair.publicKey(), Bytes{1, 2, 4}, signature));
  // A well-formed key from another pair, so only the mismatch can make this false.
  EXPECT_FALSE(ed25519Verify(Ed25519KeyPair::generate().publicKey(), message, signature));
  // 31 key bytes here and 63 signature bytes below are refused by the length checks, before
  // OpenSSL sees them.
  EXPECT_FALSE(ed25519Verify(Bytes(31, 7), message, signature));
  EXPECT_FALSE(ed25519Verify(pair.publicKey(), message, Bytes(signature.begin(), signature.end() - 1)));
  // Not a point on the curve.
  EXPECT_FALSE(ed25519Verify(Bytes(32, 0xff), message, signature));
}

TEST(Ed25519, SeedMustBe32Bytes) {
  // One byte below and one above the required 32, so a check for only a minimum or a maximum would
  // not pass.
  EXPECT_THROW(Ed25519KeyPair::fromSeed(Bytes(31, 1)), ArgumentError);
  EXPECT_THROW(Ed25519KeyPair::fromSeed(Bytes(33, 1)), ArgumentError);
  const auto a = Ed25519KeyPair::generate();
  const auto b = Ed25519KeyPair::generate();
  EXPECT_NE(a.seed(), b.seed());
  // The seed alone must be enough to rebuild the pair.
  EXPECT_EQ(Ed25519KeyPair::fromSeed(a.seed()).publicKey(), a.publicKey());
}

TEST(Digests, Sha256AndHmacMatchKnownValues) {
  EXPECT_EQ(sha256(bytesOf("")), fromHex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  EXPECT_EQ(sha256(bytesOf("abc")), fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
  // RFC 4231 test case 2.
  EXPECT_EQ(hmacSha256(bytesOf("Jefe"), bytesOf("what do ya want for nothing?")),
            fromHex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"));
  // Covers the empty key, which takes the placeholder pointer in hmacSha256(); only the length of
  // the result is checked.
  EXPECT_EQ(hmacSha256(bytesOf(""), bytesOf("")).size(), kSha256Length);
}

TEST(SecureRandom, GivesTheRequestedLengthAndVaries) {
  EXPECT_TRUE(secureRandomBytes(0).empty());
  const Bytes a = secureRandomBytes(16);
  const Bytes b = secureRandomBytes(16);
  EXPECT_EQ(a.size(), 16u);
  // Two equal 16-byte results have a chance of 1 in 2^128, so a match means that the source
  // repeats itself.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace orvane::platform
