/*
 * Signs HTTP requests and signaling envelopes with the device key, checks envelope signatures and
 * derives the pairing code. Each signature covers a text built by a free function here, and
 * envelopes use the same function for signing and checking, so a change to that text invalidates
 * signatures made before it. Encoded seeds, public keys and signatures that come in as text pass
 * through readBase64Url, which fixes their alphabet and decoded length. The methods that return a
 * Future finish their work before returning, so the future is already completed.
 */
#include "session/identity/device_identity.h"

#include <algorithm>
#include <cstdio>

#include "core/base64.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/text.h"
#include "session/identity/canonical_json.h"

namespace orvane::session {
namespace {

using platform::bytesOf;

// Plain range comparisons keep the check independent of the locale. Padding "=" and the standard
// alphabet's "+" and "/" are refused, and so is an empty text.
bool isBase64UrlText(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
  });
}

// Unpadded base64url of exactly `length` bytes; FormatException naming what
// was read.
Bytes readBase64Url(std::string_view text, std::string_view label, std::size_t length) {
  // Stays unset when the alphabet check fails, so a bad character ends in the "is not base64url"
  // error and does not reach the decoder.
  std::optional<Bytes> bytes;
  if (isBase64UrlText(text)) {
    bytes = base64UrlDecode(text);
  }
  if (!bytes) {
    throw FormatException(std::string(label) + " is not base64url");
  }
  // 43 characters decode to 32 bytes, while 42 characters decode to 31 and end here when 32 are
  // wanted.
  if (bytes->size() != length) {
    throw FormatException(std::string(label) + " has an invalid length");
  }
  return *bytes;
}

// Changes the letters a to z and leaves other bytes as they are, whatever the locale.
std::string asciiUpper(std::string_view text) {
  std::string upper(text);
  for (auto& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

}  // namespace

// The public key is read from the member keyPair_, not from the parameter, which has been moved
// from by then. This relies on keyPair_ being declared before publicKey_.
DeviceIdentity::DeviceIdentity(platform::Ed25519KeyPair keyPair, std::string privateKey)
    : keyPair_(std::move(keyPair)),
      privateKey_(std::move(privateKey)),
      publicKey_(base64UrlEncode(keyPair_.publicKey())) {}

Future<DeviceIdentity> DeviceIdentity::generate() {
  try {
    auto keyPair = platform::Ed25519KeyPair::generate();
    // The seed has to be read before the pair is moved into the identity below.
    auto encoded = std::string(kPrivateKeyPrefix) + base64UrlEncode(keyPair.seed());
    return makeReadyFuture(DeviceIdentity(std::move(keyPair), std::move(encoded)));
  } catch (...) {
    return makeFailedFuture<DeviceIdentity>(std::current_exception());
  }
}

Future<DeviceIdentity> DeviceIdentity::fromEncodedPrivateKey(const std::string& encoded) {
  try {
    // The prefix is compared case-sensitively, so "ED25519-V1:" is refused.
    if (!std::string_view(encoded).starts_with(kPrivateKeyPrefix)) {
      throw FormatException("Unsupported device identity format");
    }
    // A text that is just the prefix leaves an empty remainder, which is reported as not
    // base64url.
    const auto seed = readBase64Url(std::string_view(encoded).substr(kPrivateKeyPrefix.size()),
                                    "device private key", platform::kEd25519SeedLength);
    // The given text is kept as it is, so privateKey() returns exactly what was read.
    return makeReadyFuture(DeviceIdentity(platform::Ed25519KeyPair::fromSeed(seed), encoded));
  } catch (...) {
    return makeFailedFuture<DeviceIdentity>(std::current_exception());
  }
}

// Judges the text form and decoded length by trying to read the key, and turns the FormatException
// into false.
bool DeviceIdentity::isValidPublicKey(const std::optional<std::string>& publicKey) {
  if (!publicKey) {
    return false;
  }
  try {
    readBase64Url(*publicKey, "device public key", platform::kEd25519PublicKeyLength);
    return true;
  } catch (const FormatException&) {
    return false;
  }
}

// Fields are joined by single newlines without escaping, and none follows the last. The method is
// upper-cased, so "post" and "POST" give the same text.
std::string httpSigningText(std::string_view method, std::string_view path,
                            std::int64_t timestampMs, std::string_view nonce,
                            std::string_view publicKey, std::string_view body) {
  // Hashing keeps line breaks in the body out of the line structure. An empty body still yields a
  // hash line.
  const auto bodyHash = base64UrlEncode(platform::sha256(bytesOf(body)));
  std::string text = "pellidor.http.v1\n";
  text += asciiUpper(method);
  text += '\n';
  text += path;
  text += '\n';
  text += std::to_string(timestampMs);
  text += '\n';
  text += nonce;
  text += '\n';
  text += publicKey;
  text += '\n';
  text += bodyHash;
  return text;
}

// Ed25519 is deterministic, so equal arguments give the same signature. Errors are thrown directly
// here, and signHttpRequest moves them into its future.
SignedHttpRequest DeviceIdentity::signHttpRequestWith(std::string_view body,
                                                      std::string_view method,
                                                      std::string_view path,
                                                      std::int64_t timestampMs,
                                                      const std::string& nonce) const {
  const auto text = httpSigningText(method, path, timestampMs, nonce, publicKey_, body);
  return SignedHttpRequest{publicKey_, timestampMs, nonce,
                           base64UrlEncode(keyPair_.sign(bytesOf(text)))};
}

Future<SignedHttpRequest> DeviceIdentity::signHttpRequest(std::string_view body,
                                                          std::string_view method,
                                                          std::string_view path) const {
  try {
    const auto timestampMs = utcNowMilliseconds();
    // 16 random bytes become 22 characters. Each call draws new ones, so repeating a request gives
    // a different signature.
    const auto nonce = base64UrlEncode(platform::secureRandomBytes(16));
    return makeReadyFuture(signHttpRequestWith(body, method, path, timestampMs, nonce));
  } catch (...) {
    return makeFailedFuture<SignedHttpRequest>(std::current_exception());
  }
}

// Leaves out any signature the envelope already carries, so signing it again covers the same text.
// The recipient is part of the text, which ties a signature to one device.
std::string envelopeSigningText(const protocol::ProtocolEnvelope& envelope,
                                const std::string& recipientDeviceId) {
  // The order of members here has no effect, because canonicalJson sorts them.
  ValueMap signedEnvelope{
      {"version", envelope.version()},
      {"sessionId", envelope.sessionId()},
      {"senderDeviceId", envelope.senderDeviceId()},
      {"messageId", envelope.messageId()},
      {"sentAtMs", envelope.sentAtMs()},
      {"type", protocol::toWire(envelope.type())},
      {"payload", envelope.payload()},
  };
  ValueMap document{
      {"context", "pellidor.signaling.v1"},
      {"recipientDeviceId", recipientDeviceId},
      {"envelope", std::move(signedEnvelope)},
  };
  return canonicalJson(Value(std::move(document)));
}

Future<protocol::ProtocolEnvelope> DeviceIdentity::signEnvelope(
    const protocol::ProtocolEnvelope& envelope, const std::string& recipientDeviceId) const {
  try {
    if (isBlank(recipientDeviceId)) {
      throw ArgumentError("Recipient device ID is required");
    }
    // A payload with no canonical form, such as one holding bytes, throws here and fails the
    // future.
    const auto text = envelopeSigningText(envelope, recipientDeviceId);
    return makeReadyFuture(envelope.withSignature(base64UrlEncode(keyPair_.sign(bytesOf(text)))));
  } catch (...) {
    return makeFailedFuture<protocol::ProtocolEnvelope>(std::current_exception());
  }
}

Future<bool> DeviceIdentity::verifyEnvelope(const protocol::ProtocolEnvelope& envelope,
                                            const std::string& recipientDeviceId,
                                            const std::string& senderPublicKey) {
  if (!envelope.signature()) {
    return makeReadyFuture(false);
  }
  Bytes key;
  Bytes signature;
  std::string text;
  // Building the text belongs in this block too: a payload that canonicalJson refuses counts as
  // not verified, like a malformed key or signature.
  try {
    key = readBase64Url(senderPublicKey, "sender public key", platform::kEd25519PublicKeyLength);
    signature =
        readBase64Url(*envelope.signature(), "signal signature", platform::kEd25519SignatureLength);
    text = envelopeSigningText(envelope, recipientDeviceId);
  } catch (const FormatException&) {
    return makeReadyFuture(false);
  }
  // An exception from the verification call is not a verdict on the signature, so it fails the
  // future and does not become false.
  try {
    return makeReadyFuture(platform::ed25519Verify(key, bytesOf(text), signature));
  } catch (...) {
    return makeFailedFuture<bool>(std::current_exception());
  }
}

// The text puts the local key before the peer key, the reverse of the parameter order. Swapping
// the keys changes the code, so both devices must hash them in the same order to show equal codes.
Future<std::string> DeviceIdentity::pairingSafetyCode(const std::string& peerPublicKey,
                                                      const std::string& localPublicKey,
                                                      const std::string& pairingId) {
  if (!isValidPublicKey(localPublicKey) || !isValidPublicKey(peerPublicKey)) {
    return makeFailedFuture<std::string>(
        std::make_exception_ptr(FormatException("Pairing public key is invalid")));
  }
  const std::string text =
      "pellidor.pairing.v1\n" + pairingId + "\n" + localPublicKey + "\n" + peerPublicKey;
  Bytes digest;
  try {
    digest = platform::sha256(bytesOf(text));
  } catch (...) {
    return makeFailedFuture<std::string>(std::current_exception());
  }
  std::string code;
  for (std::size_t i = 0; i < 8; ++i) {
    // A space goes before bytes 2, 4 and 6, so 31 2A 03 43 starts the code as "312A 0343".
    if (i > 0 && i % 2 == 0) code += ' ';
    // Room for two digits and the terminating zero. "%02X" keeps a leading zero, so byte 3 prints
    // as "03".
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(digest[i]));
    code += digits;
  }
  return makeReadyFuture(std::move(code));
}

}  // namespace orvane::session
