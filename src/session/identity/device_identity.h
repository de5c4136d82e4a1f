// This installation's Ed25519 identity. The control server checks its
// signature on every request that acts for the device; the phone checks it on
// signaling envelopes once the pairing requires verified identities. The
// signed texts are wire formats checked byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/async/future.h"
#include "core/value.h"
#include "platform/crypto.h"
#include "protocol/protocol_envelope.h"
#include "session/identity/signed_http_request.h"

namespace orvane::session {

class DeviceIdentity {
 public:
  static constexpr std::string_view kPrivateKeyPrefix = "ed25519-v1:";

  // A new random key pair.
  static Future<DeviceIdentity> generate();
  // The identity whose seed the text holds ("ed25519-v1:" and 43 base64url
  // characters). FormatException "Unsupported device identity format" for
  // another prefix; "device private key is not base64url" or "... has an
  // invalid length" for a bad seed.
  static Future<DeviceIdentity> fromEncodedPrivateKey(const std::string& encoded);
  // True when the text is unpadded base64url of exactly 32 bytes.
  static bool isValidPublicKey(const std::optional<std::string>& publicKey);

  // The stored text form of the seed.
  const std::string& privateKey() const { return privateKey_; }
  // The public key in unpadded base64url (43 characters).
  const std::string& publicKey() const { return publicKey_; }

  // Signs one request: the path as it appears in the request line, without
  // query; the body text that is sent, or "" without one.
  Future<SignedHttpRequest> signHttpRequest(std::string_view body, std::string_view method,
                                            std::string_view path) const;
  // The same with the clock reading and nonce given (both normally drawn).
  SignedHttpRequest signHttpRequestWith(std::string_view body, std::string_view method,
                                        std::string_view path, std::int64_t timestampMs,
                                        const std::string& nonce) const;

  // A copy of the envelope signed for the recipient; ArgumentError
  // "Recipient device ID is required" for a blank recipient.
  Future<protocol::ProtocolEnvelope> signEnvelope(const protocol::ProtocolEnvelope& envelope,
                                                  const std::string& recipientDeviceId) const;
  // True when the envelope carries a valid signature by the sender's key
  // for the recipient; false, never an error, for anything malformed.
  static Future<bool> verifyEnvelope(const protocol::ProtocolEnvelope& envelope,
                                     const std::string& recipientDeviceId,
                                     const std::string& senderPublicKey);

  // The code the user compares on both devices: SHA-256 over the pairing id
  // and both keys, the first 8 bytes as four groups of four upper-case hex
  // digits. FormatException "Pairing public key is invalid".
  static Future<std::string> pairingSafetyCode(const std::string& peerPublicKey,
                                               const std::string& localPublicKey,
                                               const std::string& pairingId);

 private:
  DeviceIdentity(platform::Ed25519KeyPair keyPair, std::string privateKey);

  platform::Ed25519KeyPair keyPair_;
  std::string privateKey_;
  std::string publicKey_;
};

// The seven-line text an HTTP request signature covers.
std::string httpSigningText(std::string_view method, std::string_view path,
                            std::int64_t timestampMs, std::string_view nonce,
                            std::string_view publicKey, std::string_view body);

// The canonical text an envelope signature covers (the signature itself is
// not part of it).
std::string envelopeSigningText(const protocol::ProtocolEnvelope& envelope,
                                const std::string& recipientDeviceId);

}  // namespace orvane::session
