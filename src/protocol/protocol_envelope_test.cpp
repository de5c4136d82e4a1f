/*
 * Checks the envelope's JSON reader, writer and factories, and the signal type strings, against
 * literal values. Reader tests start from one complete envelope and alter keys in it, so an error
 * can be tied to the change. Factory tests pass fixed clock readings to createAt to get
 * predictable ids and times; one test goes through create and the current clock.
 */
#include "protocol/protocol_envelope.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::jsonObject;

// Builds a new map on each call, so tests can alter their own. It meets every rule and carries the
// optional signature, so a key broken by a test is the only error.
ValueMap validEnvelope() {
  return jsonObject(R"({"version": 1, "sessionId": "room-1", "senderDeviceId": "phone-7",
      "messageId": "phone-7-abc", "sentAtMs": 1700000000000, "type": "webrtc.ice-candidate",
      "payload": {"candidate": "candidate:1", "sdpMid": "0", "sdpMLineIndex": 0},
      "signature": "c2ln"})");
}

TEST(ProtocolEnvelope, ReadsEveryField) {
  const auto envelope = ProtocolEnvelope::fromJson(validEnvelope());
  EXPECT_EQ(envelope.version(), 1);
  EXPECT_EQ(envelope.sessionId(), "room-1");
  EXPECT_EQ(envelope.senderDeviceId(), "phone-7");
  EXPECT_EQ(envelope.messageId(), "phone-7-abc");
  EXPECT_EQ(envelope.sentAtMs(), 1700000000000);
  EXPECT_EQ(envelope.type(), SignalType::iceCandidate);
  EXPECT_EQ(Value(envelope.payload()), validEnvelope().get("payload"));
  EXPECT_EQ(envelope.signature(), "c2ln");
}

// A double with no fraction counts as an integer, so 1700.0 becomes 1700 and version 1.0 passes. A
// null signature reads as unsigned, while an empty string stays a present signature.
TEST(ProtocolEnvelope, AcceptsTheLenientCornersOfTheRules) {
  const struct {
    const char* name;
    const char* key;
    Value value;
    void (*check)(const ProtocolEnvelope&);
  } cases[] = {
      {"integral double time", "sentAtMs", Value(1700.0),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.sentAtMs(), 1700); }},
      {"negative time", "sentAtMs", Value(-5),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.sentAtMs(), -5); }},
      {"padded session id", "sessionId", Value(" room "),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.sessionId(), " room "); }},
      {"empty payload", "payload", Value(ValueMap{}),
       [](const ProtocolEnvelope& e) { EXPECT_TRUE(e.payload().empty()); }},
      {"empty signature", "signature", Value(""),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.signature(), ""); }},
      {"null signature", "signature", Value(),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.signature(), std::nullopt); }},
      {"version as 1.0", "version", Value(1.0),
       [](const ProtocolEnvelope& e) { EXPECT_EQ(e.version(), 1); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ValueMap json = validEnvelope();
    json.set(c.key, c.value);
    c.check(ProtocolEnvelope::fromJson(json));
  }
}

// The two sentAtMs messages separate causes: 1700.5 is finite but has a fraction, while 1e19
// exceeds the int64 maximum of about 9.22e18 and is reported like a non-number.
TEST(ProtocolEnvelope, RejectsEachBrokenRule) {
  const struct {
    const char* key;
    std::optional<Value> value;  // none removes the key
    ExpectedError error;
  } cases[] = {
      {"version", Value(2), {"Unsupported protocol version 2; expected 1"}},
      {"version", Value(0), {"Unsupported protocol version 0; expected 1"}},
      {"version", Value("1"), {"version must be a finite integer", Value("1")}},
      {"version", std::nullopt, {"version must be a finite integer", Value()}},
      {"sessionId", Value("  "), {"sessionId must be a non-empty string", Value("  ")}},
      {"senderDeviceId", std::nullopt, {"senderDeviceId must be a non-empty string", Value()}},
      {"messageId", Value(""), {"messageId must be a non-empty string", Value("")}},
      {"sentAtMs", Value(1700.5), {"sentAtMs must be an integer", Value(1700.5)}},
      {"sentAtMs", Value("1700"), {"sentAtMs must be a finite integer", Value("1700")}},
      {"sentAtMs", Value(1e19), {"sentAtMs must be a finite integer", Value(1e19)}},
      {"type", Value("Hello"), {"Unsupported signal type", Value("Hello")}},
      {"type", Value(1), {"Unsupported signal type", Value(1)}},
      {"type", std::nullopt, {"Unsupported signal type", Value()}},
      {"payload", std::nullopt, {"payload must be an object", Value()}},
      {"payload", Value(ValueList{}), {"payload must be an object", Value(ValueList{})}},
      {"signature", Value(5), {"signature must be a string", Value(5)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error.message);
    ValueMap json = validEnvelope();
    if (c.value) {
      json.set(c.key, *c.value);
    } else {
      // A missing key must fail as null does, so these rows expect Value() as the source.
      json.remove(c.key);
    }
    expectError(formatErrorOf([&] { ProtocolEnvelope::fromJson(json); }), c.error);
  }
}

// With four fields broken, messageId must be the one reported, so the reader has to stop there
// before it complains about sentAtMs, type or payload.
TEST(ProtocolEnvelope, ReportsTheFirstBrokenRuleInReadingOrder) {
  ValueMap json = validEnvelope();
  json.set("payload", Value(1));
  json.set("type", Value("nope"));
  json.set("sentAtMs", Value(0.5));
  json.set("messageId", Value(""));
  expectError(formatErrorOf([&] { ProtocolEnvelope::fromJson(json); }),
              {"messageId must be a non-empty string", Value("")});
  // messageId is still empty here; the report moves to version because that is checked earlier.
  json.set("version", Value(3));
  expectError(formatErrorOf([&] { ProtocolEnvelope::fromJson(json); }),
              {"Unsupported protocol version 3; expected 1"});
}

// Comparing the whole text fixes the key order too. The unsigned envelope has seven keys, with no
// null signature; signing adds an eighth at the end and leaves the original unsigned.
TEST(ProtocolEnvelope, WritesKeysInWireOrder) {
  const ProtocolEnvelope plain("s", "host-1", "m", 42, SignalType::pong,
                               ValueMap{{"replyTo", Value("p-1")}});
  EXPECT_EQ(toJson(Value(plain.toJson())),
            R"({"version":1,"sessionId":"s","senderDeviceId":"host-1","messageId":"m",)"
            R"("sentAtMs":42,"type":"pong","payload":{"replyTo":"p-1"}})");
  EXPECT_EQ(plain.toJson().size(), 7u);

  const ProtocolEnvelope withSig = plain.withSignature("sig");
  EXPECT_EQ(withSig.toJson().size(), 8u);
  EXPECT_EQ((withSig.toJson().end() - 1)->first, "signature");
  EXPECT_EQ(plain.signature(), std::nullopt);
}

// Passing through text makes the parser take part, and the defaulted == then compares all stored
// fields, signature included.
TEST(ProtocolEnvelope, RoundTripsThroughJsonText) {
  const auto envelope = ProtocolEnvelope::fromJson(validEnvelope());
  const std::string text = toJson(Value(envelope.toJson()));
  EXPECT_EQ(ProtocolEnvelope::fromJson(parseJson(text).asMap()), envelope);
}

// 36 is "10" in base 36, and 46655, one less than 36 cubed, is "zzz" with 46 whole milliseconds.
// For -1 the second dash is the minus sign, and the time rounds down to -1 ms where truncating
// division would give 0.
TEST(ProtocolEnvelope, CreateStampsTheMessageIdInBase36Microseconds) {
  const struct {
    std::int64_t micros;
    const char* messageId;
    std::int64_t sentAtMs;
  } cases[] = {
      {0, "host-1-0", 0},        {36, "host-1-10", 0},
      {46655, "host-1-zzz", 46}, {1700000000123456, "host-1-gqll7vdgzk", 1700000000123},
      {-1, "host-1--1", -1},
  };
  for (const auto& c : cases) {
    const auto envelope =
        ProtocolEnvelope::createAt(c.micros, "s", "host-1", SignalType::hello, ValueMap{});
    EXPECT_EQ(envelope.messageId(), c.messageId);
    EXPECT_EQ(envelope.sentAtMs(), c.sentAtMs) << c.micros;
    EXPECT_EQ(envelope.signature(), std::nullopt);
  }
}

// The given id is used whole, without the sender prefix; the time still comes from the reading,
// 5000 microseconds being 5 ms.
TEST(ProtocolEnvelope, CreateKeepsAGivenMessageId) {
  const auto envelope = ProtocolEnvelope::createAt(5000, "s", "host-1", SignalType::ping,
                                                   ValueMap{}, std::string("chosen"));
  EXPECT_EQ(envelope.messageId(), "chosen");
  EXPECT_EQ(envelope.sentAtMs(), 5);
}

// Decodes the microseconds from the id and derives the milliseconds again. Two clock readings
// could fall on either side of a millisecond boundary and disagree. Truncating division matches
// here because a current time is positive.
TEST(ProtocolEnvelope, CreateReadsTheClockOnceForIdAndTime) {
  const auto envelope = ProtocolEnvelope::create("s", "host-1", SignalType::hello, ValueMap{});
  const std::string suffix = envelope.messageId().substr(std::string("host-1-").size());
  const std::int64_t micros = std::stoll(suffix, nullptr, 36);
  EXPECT_EQ(micros / 1000, envelope.sentAtMs());
}

// Checks each pair both ways, so writer and reader agree. The string does not always follow the
// enumerator's name: selectSource is "source.select".
TEST(SignalType, WireStringsAreExactAndCaseSensitive) {
  const std::pair<SignalType, const char*> wire[] = {
      {SignalType::hello, "hello"},
      {SignalType::peerJoined, "peer.joined"},
      {SignalType::offer, "webrtc.offer"},
      {SignalType::answer, "webrtc.answer"},
      {SignalType::iceCandidate, "webrtc.ice-candidate"},
      {SignalType::sourceList, "source.list"},
      {SignalType::sourceThumbnail, "source.thumbnail"},
      {SignalType::selectSource, "source.select"},
      {SignalType::sourceChanged, "source.changed"},
      {SignalType::controlAvailability, "control.availability"},
      {SignalType::hangUp, "session.hang-up"},
      {SignalType::ping, "ping"},
      {SignalType::pong, "pong"},
      {SignalType::error, "error"},
  };
  for (const auto& [type, text] : wire) {
    EXPECT_EQ(toWire(type), text);
    EXPECT_EQ(signalTypeFromWire(Value(text)), type);
  }
  // The near misses differ by case, by a trailing space, or by using the enumerator's name for its
  // wire string; null is refused the same way.
  for (const Value& bad : {Value("Ping"), Value("ping "), Value("hangUp"), Value()}) {
    expectError(formatErrorOf([&] { signalTypeFromWire(bad); }), {"Unsupported signal type", bad});
  }
}

}  // namespace
}  // namespace orvane::protocol
