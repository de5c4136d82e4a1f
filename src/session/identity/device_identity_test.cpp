/*
 * Pins the signed texts, signatures and safety code to fixed known answers, then checks how
 * malformed keys, envelopes and stored seeds are refused. The fixture restores one identity from a
 * fixed seed, and the tests unwrap futures through its fake loop or through failureOf. Because
 * Ed25519 signatures are deterministic, whole signatures can be compared with constants. Where
 * keys or nonces are random, the tests check lengths, shapes and differences instead. A failing
 * constant means the wire format has changed, and peers that build the old text would no longer
 * agree.
 */
#include "session/identity/device_identity.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/async/fake/fake_loop.h"
#include "core/base64.h"
#include "session/identity/canonical_json.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using protocol::ProtocolEnvelope;
using protocol::SignalType;
using testing::failureOf;

// Known answers. The key is RFC 8032 section 7.1, test 1. Every other
// constant below was computed outside this code base with the openssl
// command line: the private key was built as PKCS#8 DER from the seed
// (302e020100300506032b657004220420 || seed) and converted with
// `openssl pkey`; signatures with `openssl pkeyutl -sign -rawin -inkey
// key.pem -in <text file>`; digests with `openssl dgst -sha256`; byte strings
// turned into unpadded base64url with `base64 | tr '+/' '-_' | tr -d '='`.
constexpr const char* kRfcSeedEncoded = "ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";
// d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a
constexpr const char* kRfcPublicKey = "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo";
// Nonce bytes 00..0f.
constexpr const char* kNonce = "AAECAwQFBgcICQoLDA0ODw";
// SHA-256 of "{}" and of the empty text.
constexpr const char* kBracesHash = "RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o";
constexpr const char* kEmptyHash = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
// Signature of the HTTP signing text of POST /v1/pairings/pair%2F1/confirm
// at 1700000000123 with kNonce and body "{}".
constexpr const char* kHttpSignature =
    "lBEQC3pADtOMIa1XU-PEW-BMMf3ho2aUsoRMWgGyf3QJCr0DkEFt2eSPFODk-N8rpJDLZ-qdzorJtp2XH9ZQAQ";
// Signature of kEnvelopeText (written out by hand below).
constexpr const char* kEnvelopeSignature =
    "oA47kJSzMj2v2Jwzt6f4uofbnvtaMI0bmjJxCQHv_tg13Hrys-JFtUtFZqzkM19a3hlfLiWBCN5DvHuwPULZAg";
// The public key of seed 01 01 ... 01, and the first 8 bytes of SHA-256 of
// "pellidor.pairing.v1\npair-1\n" + kRfcPublicKey + "\n" + kPeerPublicKey.
constexpr const char* kPeerPublicKey = "iojj3XQJ8ZX9UtstPLpdcspnCb8dlBIb83SIAbQPb1w";
constexpr const char* kSafetyCode = "312A 0343 3538 5A96";

// Members out of order, a supplementary and a private-use key (UTF-16 puts
// the first before the second, UTF-8 the other way round), U+2028 written raw,
// U+001F escaped, "/" and non-ASCII unescaped, an integral double as "2.0".
const std::string kEnvelopeText =
    "{\"context\":\"pellidor.signaling.v1\",\"envelope\":{\"messageId\":\"mac-1-abc\","
    "\"payload\":{\"Zeta\":1.5,\"a\":[true,null,2.0],\"ab/"
    "\xc3\xa9\":\"line\xe2\x80\xa8sep\\u001f\","
    "\"sdp\":\"v=0\\r\\no=- 1 2 IN IP4 "
    "127.0.0.1\\r\\n\",\"type\":\"offer\",\"\xf0\x9f\x98\x80\":\"x\","
    "\"\xee\x80\x80\":\"y\"},\"senderDeviceId\":\"mac-1\",\"sentAtMs\":1700000000000,"
    "\"sessionId\":\"room-1\",\"type\":\"webrtc.offer\",\"version\":1},"
    "\"recipientDeviceId\":\"phone-7\"}";

// The payload members are appended in an order unlike that of kEnvelopeText, so a match shows that
// the signing text is sorted and does not follow insertion order.
ProtocolEnvelope sampleEnvelope() {
  ValueMap payload;
  // This key is U+E000. In UTF-16 its unit E000 sorts after D83D, the first unit of U+1F600 below,
  // whereas in UTF-8 its first byte EE sorts before F0.
  payload.append("\xee\x80\x80", "y");
  payload.append("type", "offer");
  payload.append("sdp", "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n");
  payload.append("\xf0\x9f\x98\x80", "x");
  payload.append("ab/\xc3\xa9", "line\xe2\x80\xa8sep\x1f");
  payload.append("a", ValueList{true, nullptr, 2.0});
  payload.append("Zeta", 1.5);
  return ProtocolEnvelope("room-1", "mac-1", "mac-1-abc", 1700000000000, SignalType::offer,
                          std::move(payload));
}

class DeviceIdentityTest : public ::testing::Test {
 protected:
  // Must be declared before rfc, whose initializer already uses the loop.
  FakeLoop loop;
  DeviceIdentity rfc = loop.resultOf(DeviceIdentity::fromEncodedPrivateKey(kRfcSeedEncoded));
};

// The public key is derived from the seed, while the private key text must come back unchanged.
TEST_F(DeviceIdentityTest, DerivesTheRfc8032PublicKeyFromTheStoredSeed) {
  EXPECT_EQ(rfc.publicKey(), kRfcPublicKey);
  EXPECT_EQ(rfc.privateKey(), kRfcSeedEncoded);
}

TEST_F(DeviceIdentityTest, SignsTheExactHttpSigningText) {
  const std::string expectedText =
      std::string("pellidor.http.v1\nPOST\n/v1/pairings/pair%2F1/confirm\n") + "1700000000123\n" +
      kNonce + "\n" + kRfcPublicKey + "\n" + kBracesHash;
  // The method is passed in lower case and the expected text has "POST", which covers the
  // upper-casing. The "%2F" in the path must stay as it is.
  EXPECT_EQ(httpSigningText("post", "/v1/pairings/pair%2F1/confirm", 1700000000123, kNonce,
                            kRfcPublicKey, "{}"),
            expectedText);
  // Passes the same lower-case method, so the signature matches only if the upper-cased text is
  // what gets signed.
  const auto signedRequest =
      rfc.signHttpRequestWith("{}", "post", "/v1/pairings/pair%2F1/confirm", 1700000000123, kNonce);
  EXPECT_EQ(signedRequest.signature, kHttpSignature);
  const HeaderFields expectedHeaders{{"x-pellidor-public-key", kRfcPublicKey},
                                     {"x-pellidor-timestamp", "1700000000123"},
                                     {"x-pellidor-nonce", kNonce},
                                     {"x-pellidor-signature", kHttpSignature}};
  EXPECT_EQ(signedRequest.headers(), expectedHeaders);

  // Six newlines make seven lines with none after the last. The text still ends in a hash when
  // there is no body.
  const auto get = httpSigningText("GET", "/v1/pairings/p", 1, kNonce, kRfcPublicKey, "");
  EXPECT_EQ(std::count(get.begin(), get.end(), '\n'), 6);
  EXPECT_TRUE(get.ends_with(kEmptyHash));
}

TEST_F(DeviceIdentityTest, SignHttpRequestReadsTheLoopClockAndDrawsFreshNonces) {
  // The trailing 999 microseconds show that the clock is cut down to milliseconds:
  // 1700000000123999 gives 1700000000123, not a value rounded up to 124.
  loop.setUtcNowMicroseconds(1700000000123999);
  const auto first = loop.resultOf(rfc.signHttpRequest("", "GET", "/v1/pairings/p"));
  const auto second = loop.resultOf(rfc.signHttpRequest("", "GET", "/v1/pairings/p"));
  EXPECT_EQ(first.timestamp, 1700000000123);
  // The fake clock has not moved between the two calls, so the nonce alone makes the signatures
  // differ.
  EXPECT_EQ(second.timestamp, first.timestamp);
  // 16 bytes take 22 unpadded base64url characters, and the 64-byte signature below takes 86.
  EXPECT_EQ(first.nonce.size(), 22u);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.signature, second.signature);
  EXPECT_EQ(first.signature.size(), 86u);
}

TEST_F(DeviceIdentityTest, SignsAndVerifiesTheCanonicalEnvelopeText) {
  const auto envelope = sampleEnvelope();
  EXPECT_EQ(envelopeSigningText(envelope, "phone-7"), kEnvelopeText);
  const auto signedEnvelope = loop.resultOf(rfc.signEnvelope(envelope, "phone-7"));
  EXPECT_EQ(signedEnvelope.signature(), kEnvelopeSignature);
  EXPECT_TRUE(
      loop.resultOf(DeviceIdentity::verifyEnvelope(signedEnvelope, "phone-7", kRfcPublicKey)));

  // Signs an envelope that already has a signature. The new recipient changes the covered text, so
  // the signature must change as well.
  const auto resigned = loop.resultOf(rfc.signEnvelope(signedEnvelope, "phone-8"));
  EXPECT_NE(resigned.signature(), signedEnvelope.signature());
  // The signature made for phone-7 must not verify when phone-8 is named as the recipient,
  // although key and envelope are unchanged.
  EXPECT_FALSE(
      loop.resultOf(DeviceIdentity::verifyEnvelope(signedEnvelope, "phone-8", kRfcPublicKey)));

  // A recipient made of white space counts as blank, just like an empty one.
  EXPECT_EQ(failureOf<ArgumentError>(rfc.signEnvelope(envelope, " \t")),
            "Recipient device ID is required");
}

TEST_F(DeviceIdentityTest, VerificationIsFalseForAnythingMalformed) {
  const auto signedEnvelope = loop.resultOf(rfc.signEnvelope(sampleEnvelope(), "phone-7"));
  // Carries the original signature over a time that is one millisecond later, so the signed text
  // no longer matches.
  const auto tampered =
      ProtocolEnvelope(signedEnvelope.sessionId(), signedEnvelope.senderDeviceId(),
                       signedEnvelope.messageId(), signedEnvelope.sentAtMs() + 1,
                       signedEnvelope.type(), signedEnvelope.payload(), signedEnvelope.signature());
  // Bytes have no canonical JSON form, so building the text throws a FormatException, which
  // verification has to turn into false.
  ValueMap bytesPayload{{"blob", Bytes{1, 2}}};
  const auto unencodable = ProtocolEnvelope("room-1", "mac-1", "m", 1, SignalType::offer,
                                            bytesPayload, signedEnvelope.signature());
  // The cases reach different steps of verifyEnvelope. The unsigned envelope stops at the first
  // check, and the padded key fails the alphabet check. The 42-character key decodes to 31 bytes,
  // and the nonce used as a signature decodes to 16 bytes where 64 are needed.
  const struct {
    const char* name;
    ProtocolEnvelope envelope;
    std::string key;
  } cases[] = {
      {"unsigned", sampleEnvelope(), kRfcPublicKey},
      {"changed field", tampered, kRfcPublicKey},
      {"other key", signedEnvelope, kPeerPublicKey},
      {"padded key", signedEnvelope, std::string(kRfcPublicKey) + "="},
      {"short key", signedEnvelope, std::string(kRfcPublicKey).substr(0, 42)},
      {"bad signature", signedEnvelope.withSignature("not base64url!"), kRfcPublicKey},
      {"short signature", signedEnvelope.withSignature(kNonce), kRfcPublicKey},
      {"bytes in payload", unencodable, kRfcPublicKey},
  };
  // The recipient is the one that was signed for, so each false comes from the defect of the case
  // itself.
  for (const auto& c : cases) {
    EXPECT_FALSE(loop.resultOf(DeviceIdentity::verifyEnvelope(c.envelope, "phone-7", c.key)))
        << c.name;
  }
}

TEST_F(DeviceIdentityTest, ReorderedPayloadMembersSignTheSameText) {
  // Both maps hold the same members in opposite orders, in the outer map and in the nested one, so
  // sorting has to reach every level shown here.
  ValueMap forward{{"a", 1}, {"b", ValueMap{{"y", 2}, {"x", 3}}}};
  ValueMap backward{{"b", ValueMap{{"x", 3}, {"y", 2}}}, {"a", 1}};
  EXPECT_EQ(canonicalJson(Value(forward)), "{\"a\":1,\"b\":{\"x\":3,\"y\":2}}");
  EXPECT_EQ(canonicalJson(Value(forward)), canonicalJson(Value(backward)));
  // Fixes the number forms: a large exponent is written with a plus sign, a small one without zero
  // padding, and the integer -3 without a decimal point.
  EXPECT_EQ(canonicalJson(Value(ValueList{1e21, 1e-7, 0.1, -3})), "[1e+21,1e-7,0.1,-3]");
  EXPECT_THROW(canonicalJson(Value(Bytes{1})), FormatException);
}

TEST_F(DeviceIdentityTest, ComputesTheSafetyCode) {
  const auto code =
      loop.resultOf(DeviceIdentity::pairingSafetyCode(kPeerPublicKey, kRfcPublicKey, "pair-1"));
  EXPECT_EQ(code, kSafetyCode);
  // A random key has no known code, so just the shape can be checked: four groups of four
  // upper-case hex digits.
  const auto generated = loop.resultOf(DeviceIdentity::generate());
  const auto other = loop.resultOf(
      DeviceIdentity::pairingSafetyCode(generated.publicKey(), kRfcPublicKey, "pair-2"));
  EXPECT_TRUE(std::regex_match(other, std::regex("^[0-9A-F]{4}( [0-9A-F]{4}){3}$"))) << other;
  // "short" consists of allowed characters but decodes to too few bytes. The caller gets the
  // pairing message, not the one from the length check.
  EXPECT_EQ(
      failureOf<FormatException>(DeviceIdentity::pairingSafetyCode("short", kRfcPublicKey, "p")),
      "Pairing public key is invalid");
}

TEST_F(DeviceIdentityTest, ChecksKeyTexts) {
  const auto generated = loop.resultOf(DeviceIdentity::generate());
  EXPECT_TRUE(DeviceIdentity::isValidPublicKey(generated.publicKey()));
  // The prefix has 11 characters and the 32-byte seed takes 43, which makes 54.
  EXPECT_EQ(generated.privateKey().size(), 54u);
  // Storing the private key text and reading it back must lead to the same public key.
  EXPECT_EQ(
      loop.resultOf(DeviceIdentity::fromEncodedPrivateKey(generated.privateKey())).publicKey(),
      generated.publicKey());
  // Covers a missing key, an empty one, padding and a key one character short. The last two put
  // "/" and "+" from the standard base64 alphabet where the valid key has "_".
  const std::optional<std::string> invalid[] = {
      std::nullopt,
      "",
      std::string(kRfcPublicKey) + "=",
      std::string(kRfcPublicKey).substr(0, 42),
      "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo",
      "11qYAYKxCrfVS+7TyWQHOg7hcvPapiMlrwIaaPcHURo",
  };
  for (const auto& key : invalid) {
    EXPECT_FALSE(DeviceIdentity::isValidPublicKey(key)) << key.value_or("<none>");
  }
  // Each text fails at a different point: the case of the prefix, the padding, the empty
  // remainder, and a seed of 40 characters that decodes to 30 bytes and so passes the alphabet
  // check but not the length check.
  const struct {
    std::string encoded;
    const char* message;
  } refused[] = {
      {"ED25519-V1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A",
       "Unsupported device identity format"},
      {"ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A=",
       "device private key is not base64url"},
      {"ed25519-v1:", "device private key is not base64url"},
      {"ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyu",
       "device private key has an invalid length"},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(failureOf<FormatException>(DeviceIdentity::fromEncodedPrivateKey(c.encoded)),
              c.message);
  }
}

}  // namespace
}  // namespace orvane::session
