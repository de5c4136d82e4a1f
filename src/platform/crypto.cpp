/*
 * Wraps OpenSSL's EVP, HMAC and random calls so that callers see only byte containers and
 * exceptions. Owning pointers free the OpenSSL objects on each way out, including a throw. Library
 * failures go through fail(), which turns OpenSSL's error queue into a CryptoException, while
 * wrong argument lengths are caught before the library is called.
 */
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

namespace orvane::platform {

namespace {

// Reports the oldest queued error and drops the rest, so that they can't be mistaken for the cause
// of a later failure. With an empty queue the message is just what.
[[noreturn]] void fail(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  std::string message = what;
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    message += ": ";
    message += text;
  }
  throw CryptoException(message);
}

struct PkeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, MdCtxDeleter>;

MdCtxPtr newMdCtx() {
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx) fail("EVP_MD_CTX_new");
  return ctx;
}

}  // namespace

// Defined here so that the header needs no OpenSSL types.
struct Ed25519KeyPair::Key {
  PkeyPtr pkey;
};

Ed25519KeyPair::Ed25519KeyPair(Bytes seed, Bytes publicKey, std::shared_ptr<const Key> key)
    : seed_(std::move(seed)), publicKey_(std::move(publicKey)), key_(std::move(key)) {}

// The public key is derived from the seed, so the two always match. The seed is copied, and the
// caller's view need not outlive the call.
Ed25519KeyPair Ed25519KeyPair::fromSeed(ByteView seed) {
  if (seed.size() != kEd25519SeedLength) throw ArgumentError("An Ed25519 seed must be 32 bytes");
  PkeyPtr pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) fail("Ed25519 private key");
  Bytes publicKey(kEd25519PublicKeyLength);
  std::size_t length = publicKey.size();
  // length goes in as the room available and comes back as the bytes written, so both the result
  // and the size are checked.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), publicKey.data(), &length) != 1 ||
      length != kEd25519PublicKeyLength) {
    fail("Ed25519 public key");
  }
  auto key = std::make_shared<Key>();
  key->pkey = std::move(pkey);
  return Ed25519KeyPair(Bytes(seed.begin(), seed.end()), std::move(publicKey), std::move(key));
}

Ed25519KeyPair Ed25519KeyPair::generate() {
  const Bytes seed = secureRandomBytes(kEd25519SeedLength);
  return fromSeed(seed);
}

Bytes Ed25519KeyPair::sign(ByteView message) const {
  auto ctx = newMdCtx();
  // No digest is named because Ed25519 does its own hashing; OpenSSL requires null here. For the
  // same reason the message is signed in one call, not in updates.
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1) fail("Ed25519 sign");
  Bytes signature(kEd25519SignatureLength);
  std::size_t length = signature.size();
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1 ||
      length != kEd25519SignatureLength) {
    fail("Ed25519 sign");
  }
  return signature;
}

// Bad input from outside gives false; an exception is left for failures to set up the check
// itself.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature) {
  if (publicKey.size() != kEd25519PublicKeyLength || signature.size() != kEd25519SignatureLength) return false;
  PkeyPtr pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!pkey) {
    // The rejected key left an entry in the error queue, which a later fail() would otherwise
    // report.
    ERR_clear_error();
    return false;
  }
  auto ctx = newMdCtx();
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) fail("Ed25519 verify");
  const int result =
      EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size());
  // 0 is a mismatch; a negative result is a malformed input (for example a
  // public key that is not a curve point), which also does not verify.
  ERR_clear_error();
  // Compared with 1 because a negative result would count as true.
  return result == 1;
}

Bytes sha256(ByteView data) {
  Bytes digest(kSha256Length);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != kSha256Length) {
    fail("SHA-256");
  }
  return digest;
}

Bytes hmacSha256(ByteView key, ByteView data) {
  // HMAC() takes the key length as an int, so a longer key would be cut or turn negative in the
  // cast below.
  if (key.size() > static_cast<std::size_t>(INT_MAX)) throw ArgumentError("HMAC key too long");
  Bytes mac(kSha256Length);
  unsigned int length = 0;
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t kEmpty = 0;
  const std::uint8_t* keyData = key.empty() ? &kEmpty : key.data();
  if (HMAC(EVP_sha256(), keyData, static_cast<int>(key.size()), data.data(), data.size(), mac.data(), &length) ==
          nullptr ||
      length != kSha256Length) {
    fail("HMAC-SHA-256");
  }
  return mac;
}

Bytes secureRandomBytes(std::size_t count) {
  Bytes bytes(count);
  if (count > static_cast<std::size_t>(INT_MAX)) throw ArgumentError("Too many random bytes requested");
  // RAND_bytes also takes an int. A count of 0 skips the call and returns an empty result.
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) fail("RAND_bytes");
  return bytes;
}

}  // namespace orvane::platform
