// Ed25519, SHA-256, HMAC-SHA-256 and secure random bytes on OpenSSL 3.
// Every function is synchronous and thread-safe; failures of the library
// itself raise CryptoException.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/value.h"

namespace orvane::platform {

using ByteView = std::span<const std::uint8_t>;

// The bytes of a text, without copying.
inline ByteView bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

inline constexpr std::size_t kEd25519SeedLength = 32;
inline constexpr std::size_t kEd25519PublicKeyLength = 32;
inline constexpr std::size_t kEd25519SignatureLength = 64;
inline constexpr std::size_t kSha256Length = 32;

// A failure of the cryptographic library. "CryptoException: <message>"
class CryptoException : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "CryptoException"; }
  std::string toString() const override { return "CryptoException: " + message(); }
};

// An Ed25519 key pair (RFC 8032, pure Ed25519). Immutable; copies share the key.
class Ed25519KeyPair {
 public:
  // ArgumentError when the seed is not 32 bytes.
  static Ed25519KeyPair fromSeed(ByteView seed);
  // A new key pair from a fresh random seed.
  static Ed25519KeyPair generate();

  const Bytes& seed() const { return seed_; }
  // The 32-byte public key.
  const Bytes& publicKey() const { return publicKey_; }
  // The 64-byte signature of message.
  Bytes sign(ByteView message) const;

 private:
  struct Key;
  Ed25519KeyPair(Bytes seed, Bytes publicKey, std::shared_ptr<const Key> key);
  Bytes seed_;
  Bytes publicKey_;
  std::shared_ptr<const Key> key_;
};

// True when signature is a valid Ed25519 signature of message by publicKey.
// False (never an error) for a public key of other than 32 bytes, a
// signature of other than 64 bytes, or a key that is not a curve point.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// 32-byte digests.
Bytes sha256(ByteView data);
Bytes hmacSha256(ByteView key, ByteView data);

// count bytes from the operating system's secure random source.
Bytes secureRandomBytes(std::size_t count);

}  // namespace orvane::platform
