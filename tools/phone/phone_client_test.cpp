// The phone's checks over fakes: what it accepts from the host's signaling
// and data channels, what it refuses, and the acknowledgements it expects.
#include "phone_client.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "platform/fake/fake_http_client.h"
#include "rtc/fake/fake_engine.h"
#include "session/transport/fake/fake_signaling_socket.h"

namespace orvane::phone {
namespace {

using namespace std::chrono_literals;
using protocol::ProtocolEnvelope;
using protocol::SignalType;

// These ids appear both in the room reply the phone pairs with and in the envelopes sent as the
// host. The two must agree: a signal from another sender is refused, and one for another session
// is ignored.
const std::string kHostId = "host-0001";
const std::string kPhoneId = "phone-0001";
const std::string kSessionId = "session-0001";

// Runs a real PhoneClient on a fake loop with fake HTTP, signaling socket and WebRTC engine, while
// the device identities and their signatures are real. A test types commands with command(), plays
// the host through deliver() and openChannel(), and reads the outcome from lines and from what the
// fakes recorded.
class PhoneClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<const session::DeviceIdentity>(loop.resultOf(session::DeviceIdentity::generate()));
    // A second genuine key pair, so a signature can be well formed and still not belong to the
    // host key named in the room.
    stranger = std::make_shared<const session::DeviceIdentity>(loop.resultOf(session::DeviceIdentity::generate()));
    // The acknowledgement timeout is left at its default of ten seconds, and the acknowledgement
    // test advances the clock by a span chosen to pass it.
    PhoneClient::Options options;
    options.engine = engine;
    options.http = http;
    options.sockets = sockets;
    phoneIdentity =
        std::make_shared<const session::DeviceIdentity>(loop.resultOf(session::DeviceIdentity::generate()));
    options.identity = phoneIdentity;
    options.deviceId = kPhoneId;
    // Output lines are kept in order for the whole test, so lines.back() is the phone's latest
    // word and errors add up rather than being cleared.
    phone = PhoneClient::create(std::move(options), [this](const ValueMap& line) { lines.push_back(line); });
    const ValueMap room{{"pairing", ValueMap{{"pairingId", "pairing-1"}, {"phase", "pending-confirmation"}}},
                        {"room", ValueMap{{"sessionId", kSessionId},
                                          {"accessMode", "locked"},
                                          {"ended", false},
                                          {"hostDeviceId", kHostId},
                                          {"hostPublicKey", host->publicKey()},
                                          {"hostName", "Test Host"},
                                          {"webSocketUrl", "wss://127.0.0.1:1/v1/signal/" + kSessionId},
                                          {"socketToken", "socket-token"}}},
                        {"accessToken", "pairing-token"}};
    // The only reply the tests set up. It serves the pairing request and the later one to the
    // pairing's own URL alike, so it has to carry the room, the socket token and the access token
    // together.
    http->respondWith(200, "OK", {}, toJson(Value(room)));
  }

  // Pairing, joining and sending go on as loop tasks after handleLine returns, so the loop is
  // drained before the caller looks at any result.
  void command(const ValueMap& line) {
    phone->handleLine(toJson(Value(line)));
    loop.runUntilIdle();
  }

  // Pairs by code and joins; the phone's first hello is sent.
  void joinRoom() {
    // Pairing has to finish before "join", which enters the room that the pairing brought.
    command({{"type", "pair"}, {"code", "ABCD2345"}, {"server", "https://127.0.0.1:1"}});
    ASSERT_EQ(lines.back().get("type"), Value("paired"));
    command({{"type", "join"}});
    // The join stays pending until the fake server side accepts the socket. Only after that and
    // another drain does "joined" come out.
    socket = sockets->accept();
    loop.runUntilIdle();
    ASSERT_EQ(lines.back().get("type"), Value("joined"));
    // The hello is the one envelope sent so far, and later tests count on from this 1.
    ASSERT_EQ(sentEnvelopes().size(), 1u);
  }

  // Reads only the current socket, so after a rejoin replaces it the count starts again. It needs
  // joinRoom() first, since socket is null until then.
  std::vector<ProtocolEnvelope> sentEnvelopes() const {
    std::vector<ProtocolEnvelope> out;
    for (const auto& text : socket->sent()) out.push_back(ProtocolEnvelope::fromJson(parseJson(text).asMap()));
    return out;
  }

  // The defaults make a signal the phone accepts, so a test overrides just the one argument it
  // wants wrong. A sentAtMicros of 0 means the loop's present time. The signature is made for
  // kPhoneId as recipient, and the counter gives each envelope its own id: m-1, m-2 and so on.
  ProtocolEnvelope fromHost(SignalType type, ValueMap payload, const session::DeviceIdentity& signer,
                            std::string sender = kHostId, std::string sessionId = kSessionId,
                            std::int64_t sentAtMicros = 0) {
    const std::int64_t at = sentAtMicros ? sentAtMicros : loop.utcNowMicroseconds();
    const auto envelope = ProtocolEnvelope::createAt(at, std::move(sessionId), std::move(sender), type,
                                                     std::move(payload), "m-" + std::to_string(++messages));
    return loop.resultOf(signer.signEnvelope(envelope, kPhoneId));
  }

  // Takes the signaling path, as JSON text on the socket. The phone checks signals asynchronously,
  // one after another, so the drain is what makes the result visible on return.
  void deliver(const ProtocolEnvelope& envelope) {
    socket->receiveText(toJson(Value(envelope.toJson())));
    loop.runUntilIdle();
  }

  // After the host's offer: its data channel of that label, open.
  std::shared_ptr<rtc::FakeDataChannel> openChannel(const std::string& label) {
    // The channel is handed to the latest peer connection before it opens, so the phone sees it
    // arrive and then change to open.
    auto channel =
        std::make_shared<rtc::FakeDataChannel>(label, rtc::DataChannelInit{}, std::make_shared<rtc::FakeCallLog>());
    engine->lastPeerConnection()->emitDataChannel(channel);
    channel->setState(rtc::DataChannelState::open);
    loop.runUntilIdle();
    return channel;
  }

  // The control messages sent on a channel, in order.
  static std::vector<ValueMap> sentMessages(const rtc::FakeDataChannel& channel) {
    // Each packet on the wire wraps its control in "message". The wrapper is dropped here, leaving
    // type, sequence and payload fields to compare.
    std::vector<ValueMap> messages;
    for (const auto& sent : channel.sent()) messages.push_back(parseJson(sent.text).asMap().get("message").asMap());
    return messages;
  }

  std::string phoneKey() const { return phoneIdentity->publicKey(); }

  // A running total: tests take it before a step and expect exactly one more after a refusal,
  // which catches both silence and double reporting.
  std::size_t errorCount() const {
    return std::count_if(lines.begin(), lines.end(),
                         [](const ValueMap& line) { return line.get("type") == Value("error"); });
  }

  // Declared first, so it is built before the objects that run on it and destroyed after them.
  FakeLoop loop;
  std::shared_ptr<rtc::FakeWebRtcEngine> engine = std::make_shared<rtc::FakeWebRtcEngine>();
  std::shared_ptr<platform::testing::FakeHttpClient> http = std::make_shared<platform::testing::FakeHttpClient>();
  std::shared_ptr<session::testing::FakeSignalingSocketConnector> sockets =
      std::make_shared<session::testing::FakeSignalingSocketConnector>();
  std::shared_ptr<const session::DeviceIdentity> host;
  std::shared_ptr<const session::DeviceIdentity> stranger;
  std::shared_ptr<const session::DeviceIdentity> phoneIdentity;
  std::shared_ptr<PhoneClient> phone;
  std::shared_ptr<session::testing::FakeSignalingSocket> socket;
  std::vector<ValueMap> lines;
  int messages = 0;
};

TEST_F(PhoneClientTest, JoinsWithItsTicketAndSignsForTheHost) {
  joinRoom();
  const auto& request = *sockets->last();
  EXPECT_EQ(request.uri, "wss://127.0.0.1:1/v1/signal/" + kSessionId);
  // The bearer token is the room's socketToken, not the accessToken that came with the pairing.
  EXPECT_EQ(request.headers, (session::HeaderFields{{"authorization", "Bearer socket-token"},
                                                    {"x-pellidor-role", "client"},
                                                    {"x-pellidor-device", kPhoneId}}));
  ASSERT_EQ(http->requests().size(), 2u);
  EXPECT_EQ(http->requests()[1].url, "https://127.0.0.1:1/v1/phone/pairings/pairing-1");
  const auto hello = sentEnvelopes()[0];
  EXPECT_EQ(hello.type(), SignalType::hello);
  EXPECT_EQ(hello.payload().get("role"), Value("client"));
  // Verification names the host as recipient, matching how the phone signed, and uses the phone's
  // public key.
  EXPECT_TRUE(loop.resultOf(session::DeviceIdentity::verifyEnvelope(hello, kHostId, phoneKey())));
}

TEST_F(PhoneClientTest, PairingAgainLeavesTheRoomJoinedBefore) {
  joinRoom();
  const auto first = socket;
  command({{"type", "pair"}, {"code", "EFGH2345"}, {"server", "https://127.0.0.1:1"}});
  EXPECT_EQ(lines.back().get("type"), Value("paired")) << toJson(Value(lines.back()));
  // socket is still the first one here: its two envelopes are the hello from joining and the
  // hang-up that the new pairing caused. Since the HTTP reply is unchanged, the hang-up is the
  // sign of leaving, not a different room.
  ASSERT_EQ(sentEnvelopes().size(), 2u);
  EXPECT_EQ(sentEnvelopes()[1].type(), SignalType::hangUp);
  command({{"type", "join"}});
  socket = sockets->accept();
  loop.runUntilIdle();
  EXPECT_NE(socket, first);
  EXPECT_EQ(lines.back().get("type"), Value("joined"));
}

TEST_F(PhoneClientTest, ActsOnlyOnSignalsTheHostSignedForIt) {
  joinRoom();
  const ValueMap hello{{"role", "host"}, {"endpointInstanceId", "0123456789abcdef"}};
  struct Case {
    const char* what;
    ProtocolEnvelope envelope;
  };
  // Eleven minutes is 660,000 ms, past the allowed clock skew of 600,000 ms.
  const std::int64_t stale = loop.utcNowMicroseconds() - 11 * 60 * 1'000'000LL;
  const std::vector<Case> refused{
      {"signed by another key", fromHost(SignalType::hello, hello, *stranger)},
      {"from another device", fromHost(SignalType::hello, hello, *host, "host-9999")},
      {"sent eleven minutes ago", fromHost(SignalType::hello, hello, *host, kHostId, kSessionId, stale)},
      {"unsigned", ProtocolEnvelope::create(kSessionId, kHostId, SignalType::hello, hello, "m-unsigned")},
  };
  // Each refusal must write one error and send nothing, so the envelope count stays at the phone's
  // own hello.
  for (const auto& c : refused) {
    const std::size_t errors = errorCount();
    deliver(c.envelope);
    EXPECT_EQ(errorCount(), errors + 1) << c.what;
    EXPECT_EQ(sentEnvelopes().size(), 1u) << c.what;
  }
  // Another session's signal is ignored without a word.
  const std::size_t errors = errorCount();
  // Correctly signed by the host, so the session id alone decides that it is dropped.
  deliver(fromHost(SignalType::hello, hello, *host, kHostId, "session-other"));
  EXPECT_EQ(errorCount(), errors);
  EXPECT_EQ(sentEnvelopes().size(), 1u);

  // The host's hello is answered with the phone's; its offer with an
  // answer, after which held candidates are added.
  deliver(fromHost(SignalType::hello, hello, *host));
  ASSERT_EQ(sentEnvelopes().size(), 2u);
  EXPECT_EQ(sentEnvelopes()[1].type(), SignalType::hello);
  deliver(fromHost(SignalType::offer, ValueMap{{"sdp", "v=0"}, {"descriptionType", "offer"}}, *host));
  deliver(fromHost(SignalType::iceCandidate,
                   ValueMap{{"candidate", "candidate:1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}}, *host));
  const auto sent = sentEnvelopes();
  // Two hellos and one answer. The candidate that followed draws no envelope of its own; it shows
  // up in the peer connection instead.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].type(), SignalType::answer);
  EXPECT_EQ(sent[2].payload().get("descriptionType"), Value("answer"));
  EXPECT_TRUE(loop.resultOf(session::DeviceIdentity::verifyEnvelope(sent[2], kHostId, phoneKey())));
  EXPECT_EQ(engine->lastPeerConnection()->addedCandidates().size(), 1u);
  // Compared with the count taken before the foreign session's signal, so the whole valid exchange
  // went through without an error.
  EXPECT_EQ(errorCount(), errors);
}

TEST_F(PhoneClientTest, ReadsHostPacketsStrictlyAndExpectsEachAcknowledgement) {
  joinRoom();
  // The offer gives the phone the peer connection that openChannel() needs.
  deliver(fromHost(SignalType::offer, ValueMap{{"sdp", "v=0"}, {"descriptionType", "offer"}}, *host));
  auto control = openChannel("control");
  auto packet = [&](const ValueMap& value) {
    control->receive(rtc::DataChannelMessage::fromText(toJson(Value(value))));
    loop.runUntilIdle();
  };
  // Signals on a data channel are built here without a signature, and the phone takes them, but it
  // still checks the sender, as the stranger's case shows.
  auto dataSignal = [](SignalType type, ValueMap payload, std::string sender = kHostId) {
    return ValueMap{{"kind", "signal"},
                    {"message", ProtocolEnvelope::create(kSessionId, sender, type, std::move(payload)).toJson()}};
  };

  // These must run before any control is sent: the last case acknowledges sequence 1 while nothing
  // is pending, and the same number is awaited further down.
  const std::vector<std::pair<const char*, ValueMap>> refused{
      {"unknown kind", ValueMap{{"kind", "control"}, {"message", ValueMap{}}}},
      {"no message", ValueMap{{"kind", "input-ack"}}},
      {"a stranger's signal", dataSignal(SignalType::sourceList, ValueMap{{"sources", ValueList{}}}, "host-9999")},
      {"a malformed source", dataSignal(SignalType::sourceList, ValueMap{{"sources", ValueList{ValueMap{{"id", 1}}}}})},
      {"an unexpected signal", dataSignal(SignalType::ping, ValueMap{})},
      {"an unknown disposition",
       ValueMap{{"kind", "input-ack"}, {"message", ValueMap{{"sequence", 1}, {"disposition", "done"}}}}},
      {"an acknowledgement nothing awaits",
       ValueMap{{"kind", "input-ack"}, {"message", ValueMap{{"sequence", 1}, {"disposition", "applied"}}}}},
  };
  for (const auto& [what, value] : refused) {
    const std::size_t errors = errorCount();
    packet(value);
    EXPECT_EQ(errorCount(), errors + 1) << what;
  }
  control->receive(rtc::DataChannelMessage::fromText(std::string(262'145, ' ')));
  loop.runUntilIdle();
  EXPECT_EQ(lines.back().get("type"), Value("error"));

  // A malformed control is not sent and uses no sequence number.
  const std::size_t errors = errorCount();
  // Only x is out of range. That the number was not used up shows later, when the first text sent
  // still carries sequence 1.
  command({{"type", "pointer"}, {"action", "down"}, {"x", 1.5}, {"y", 0.5}});
  EXPECT_EQ(errorCount(), errors + 1);
  EXPECT_TRUE(control->sent().empty());

  // No selection, with or without a reason.
  packet(dataSignal(SignalType::sourceChanged, ValueMap{{"source", Value()}}));
  // A null source is a real message meaning nothing is selected. It is passed on as null, and
  // "reason" appears only if the host gave one.
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "source"}, {"source", Value()}}));
  packet(dataSignal(SignalType::sourceChanged, ValueMap{{"source", Value()}, {"reason", "window-unavailable"}}));
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "source"}, {"source", Value()}, {"reason", "window-unavailable"}}));

  // The source change sets the geometry the next messages carry; each
  // answered message is acknowledged or reported missing.
  packet(dataSignal(SignalType::sourceChanged,
                    ValueMap{{"source", ValueMap{{"id", "display:1"},
                                                 {"kind", "display"},
                                                 {"name", "Display"},
                                                 {"frame", ValueMap{{"left", 0}, {"top", 0}, {"width", 10}, {"height", 10}}},
                                                 {"geometryVersion", 7},
                                                 {"scaleFactor", 1}}}}));
  ASSERT_EQ(lines.back().get("type"), Value("source")) << toJson(Value(lines.back()));
  // The text takes sequence 1 and the key sequence 2, both with geometry version 7 from the source
  // just announced.
  command({{"type", "text"}, {"text", "a"}});
  command({{"type", "key"}, {"action", "down"}, {"keyCode", 36}});
  ASSERT_EQ(control->sent().size(), 2u);
  const auto first = sentMessages(*control)[0];
  EXPECT_EQ(first.get("sequence"), Value(1));
  EXPECT_EQ(first.get("geometryVersion"), Value(7));
  // An "ignored" disposition still counts as an answer. The packet holds no control type, so
  // "text.insert" in the output line comes from what the phone remembered for sequence 1.
  packet(ValueMap{{"kind", "input-ack"},
                  {"message", ValueMap{{"sequence", 1}, {"disposition", "ignored"}, {"reason", "duplicate"}}}});
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "ack"},
                                    {"sequence", 1},
                                    {"control", "text.insert"},
                                    {"disposition", "ignored"},
                                    {"reason", "duplicate"}}));
  // Sequence 2 was never answered, and eleven seconds outlast the ten-second timeout.
  loop.advance(11s);
  EXPECT_EQ(lines.back(), (ValueMap{{"type", "ack-missing"}, {"sequence", 2}, {"control", "key.down"}}));
}

TEST_F(PhoneClientTest, ARepeatSendsItsInputCommandsOverInOrderAndRefusesAnyOtherWhole) {
  joinRoom();
  deliver(fromHost(SignalType::offer, ValueMap{{"sdp", "v=0"}, {"descriptionType", "offer"}}, *host));
  auto control = openChannel("control");
  auto pointer = openChannel("pointer");
  // Key code 0 is a valid key, not a missing value, so it must be sent like any other.
  const ValueMap key{{"type", "key"}, {"action", "up"}, {"keyCode", 0}};
  const ValueMap move{{"type", "pointer"}, {"action", "move"}, {"x", 0.5}, {"y", 0.5}};
  // Takes plain values rather than a number and a list, so that wrongly typed arguments can be
  // passed too.
  auto repeat = [](Value count, Value commands) {
    return ValueMap{{"type", "repeat"}, {"count", std::move(count)}, {"commands", std::move(commands)}};
  };

  // Where a list mixes good and bad, the good key comes first. A phone that checked while sending
  // would already have sent it, which the empty channels below rule out.
  const std::vector<std::pair<const char*, ValueMap>> refused{
      {"no count", ValueMap{{"type", "repeat"}, {"commands", ValueList{key}}}},
      {"a count of none", repeat(0, ValueList{key})},
      {"a count above a million", repeat(1'000'001, ValueList{key})},
      {"no commands", repeat(2, ValueList{})},
      {"commands that are no list", repeat(2, key)},
      {"a command that is no object", repeat(2, ValueList{key, 1})},
      {"a command that sends no input", repeat(2, ValueList{key, ValueMap{{"type", "join"}}})},
      {"a repeat of repeats", repeat(2, ValueList{repeat(2, ValueList{key})})},
  };
  for (const auto& [what, line] : refused) {
    const std::size_t errors = errorCount();
    command(line);
    EXPECT_EQ(errorCount(), errors + 1) << what;
  }
  EXPECT_TRUE(control->sent().empty());
  EXPECT_TRUE(pointer->sent().empty());

  // Three rounds of key then move make six messages: keys go out on "control", moves on "pointer".
  command(repeat(3, ValueList{key, move}));
  const auto keys = sentMessages(*control);
  const auto moves = sentMessages(*pointer);
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_EQ(moves.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(keys[i].get("type"), Value("key.up"));
    // Both channels share one counter, so the numbers prove the order across them: keys get 1, 3,
    // 5 and moves 2, 4, 6. Starting at 1 also shows that the refused repeats used no numbers.
    EXPECT_EQ(keys[i].get("sequence"), Value(static_cast<std::int64_t>(2 * i + 1)));
    EXPECT_EQ(moves[i].get("type"), Value("pointer.move"));
    EXPECT_EQ(moves[i].get("sequence"), Value(static_cast<std::int64_t>(2 * i + 2)));
  }
}

}  // namespace
}  // namespace orvane::phone
