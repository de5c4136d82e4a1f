/*
 * Exercises the session's data channels from both ends: what it sends, what it accepts and which
 * channel object it uses. Source lists go out through sendList, which returns the payload parsed
 * from the control channel's last packet, so limits are checked on what was really sent. Received
 * packets are fed into fake channels and show up in the fixture's controls or controlErrors once
 * the loop has run. A session must be activated before its channels can be looked up, and a
 * channel must be open before anything is sent on it.
 */
#include "protocol/control_type.h"
#include "session/webrtc/testing/webrtc_session_test_fixture.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::RemoteApplication;
using protocol::RemoteAppIconAsset;
using protocol::RemoteSource;
using protocol::SignalType;
using WebRtcSessionChannelsTest = testing::WebRtcSessionTest;

RemoteSource source(std::string id, protocol::RemoteSourceKind kind, std::optional<std::string> bundleId = {},
                    std::string name = "Source") {
  RemoteSource::Fields fields;
  fields.id = std::move(id);
  fields.kind = kind;
  fields.name = std::move(name);
  fields.bundleId = std::move(bundleId);
  fields.frame = protocol::RemoteRect(0, 0, 100, 100);
  return RemoteSource(std::move(fields));
}

RemoteSource window(int n, std::optional<std::string> bundleId = {}) {
  return source("window:" + std::to_string(n), protocol::RemoteSourceKind::window, std::move(bundleId));
}

RemoteSource display(int n) { return source("display:" + std::to_string(n), protocol::RemoteSourceKind::display); }

// Ids run from com.example.app0 upwards and so never repeat, while the name is the same for all.
std::vector<RemoteApplication> applications(int count) {
  std::vector<RemoteApplication> out;
  for (int i = 0; i < count; ++i) out.emplace_back("com.example.app" + std::to_string(i), "App", false);
  return out;
}

// The data is filler of exactly the given length, because the tests only weigh icons by size.
RemoteAppIconAsset icon(std::string bundleId, std::size_t bytes) {
  std::vector<std::uint8_t> data(bytes, 7);
  return RemoteAppIconAsset(std::move(bundleId), data);
}

class SourceListTest : public testing::WebRtcSessionTest {
 protected:
  // The order matters: activation creates the control channel, opening it makes sending possible,
  // and the loop runs so that the session has seen the open state before a test sends.
  void SetUp() override {
    WebRtcSessionTest::SetUp();
    activate();
    control = pc().createdChannel("control");
    control->setState(rtc::DataChannelState::open);
    loop.runUntilIdle();
  }

  // Waiting for the send to finish makes the last packet on the channel the one from this call.
  // The payload lies two levels down, inside the packet's message. Passing nullopt for the
  // applications is different from passing an empty list.
  ValueMap sendList(std::vector<RemoteSource> sources, std::vector<RemoteAppIconAsset> icons,
                    std::optional<std::vector<RemoteApplication>> apps) {
    loop.resultOf(session->sendSourceList(std::move(sources), std::move(icons), std::move(apps)));
    const auto packet = parseJson(control->sent().back().text).asMap();
    EXPECT_EQ(packet.get("kind"), Value("signal"));
    return packet.get("message").asMap().get("payload").asMap();
  }

  std::shared_ptr<rtc::FakeDataChannel> control;
};

TEST_F(SourceListTest, DisplaysComeFirstAndLimitsAreMarked) {
  // The kinds are interleaved on purpose: displays move to the front, and each kind keeps the
  // order it was given in.
  auto payload = sendList({window(1), display(1), window(2), display(2), window(3)}, {}, std::nullopt);
  std::vector<std::string> ids;
  for (const auto& entry : payload.get("sources").asList()) ids.push_back(entry.asMap().get("id").asString());
  EXPECT_EQ(ids, (std::vector<std::string>{"display:1", "display:2", "window:1", "window:2", "window:3"}));
  EXPECT_FALSE(payload.contains("applications"));
  EXPECT_FALSE(payload.contains("truncated"));

  std::vector<RemoteSource> many;
  // 300 windows are 44 over the limit of 256 and 257 applications are one over. Each list is cut
  // on its own and has its own flag.
  for (int i = 0; i < 300; ++i) many.push_back(window(i));
  payload = sendList(many, {}, applications(257));
  EXPECT_EQ(payload.get("sources").asList().size(), 256u);
  EXPECT_EQ(payload.get("truncated"), Value(true));
  EXPECT_EQ(payload.get("applications").asList().size(), 256u);
  EXPECT_EQ(payload.get("applicationsTruncated"), Value(true));

  // Exactly 256 applications are still complete, so no flag may appear.
  payload = sendList({}, {}, applications(256));
  EXPECT_FALSE(payload.contains("applicationsTruncated"));
  // An empty list is sent as an empty list, whereas nullopt leaves the key out altogether.
  payload = sendList({}, {}, std::vector<RemoteApplication>{});
  EXPECT_EQ(payload.get("applications"), Value(ValueList{}));
}

TEST_F(SourceListTest, IconsAreBoundedByBundleCountAndBytes) {
  std::vector<RemoteSource> sources;
  for (int i = 0; i < 7; ++i) sources.push_back(window(i, "com.b" + std::to_string(i)));
  // The icon of com.unlisted has no source and the second com.b0 is a duplicate, so both are left
  // out. Icons b0 to b3 add up to 120,000 bytes; b4 would make 150,000 and is skipped, but the
  // search goes on and b5 still fits at 131,000. The later 10-byte icon for b4 is not sent either.
  auto payload = sendList(sources,
                          {icon("com.unlisted", 10), icon("com.b0", 30'000), icon("com.b0", 10), icon("com.b1", 30'000),
                           icon("com.b2", 30'000), icon("com.b3", 30'000), icon("com.b4", 30'000),
                           icon("com.b5", 11'000), icon("com.b4", 10)},
                          std::nullopt);
  std::vector<std::string> bundles;
  for (const auto& entry : payload.get("appIcons").asList()) bundles.push_back(entry.asMap().get("bundleId").asString());
  EXPECT_EQ(bundles, (std::vector<std::string>{"com.b0", "com.b1", "com.b2", "com.b3", "com.b5"}));
}

TEST_F(SourceListTest, OversizedListIsFittedIntoOnePacket) {
  std::vector<RemoteSource> sources;
  for (int i = 0; i < 256; ++i) {
    // The names alone come to 256 * 1,500 = 384,000 characters, more than 256 KiB. The count is
    // exactly at its own limit, so the truncation can only come from the packet's size.
    sources.push_back(source("window:" + std::to_string(i), protocol::RemoteSourceKind::window,
                             "com.b" + std::to_string(i), std::string(1'500, 'n')));
  }
  auto payload = sendList(sources, {icon("com.b0", 1'000)}, applications(10));
  EXPECT_EQ(payload.get("truncated"), Value(true));
  const auto kept = payload.get("sources").asList().size();
  // How many sources fit is left open; the list must lose some but not all of them, and the text
  // as sent must keep to the limit.
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 256u);
  EXPECT_LE(control->sent().back().text.size(), WebRtcSession::kMaxPacketBytes);
}

TEST_F(WebRtcSessionChannelsTest, ReceivedPacketsReachTheControlStreamOrFailTyped) {
  activate();
  auto control = pc().createdChannel("control");
  control->setState(rtc::DataChannelState::open);
  loop.runUntilIdle();
  // Only the control channel has been opened by the test here, and that is enough for readiness to
  // turn true.
  EXPECT_EQ(readiness, (std::vector<bool>{false, true}));

  // This message arrives on the pointer channel, yet ends up in the same stream as those from the
  // control channel.
  const protocol::ControlMessage message(4, 1, protocol::ControlType::pointerMove, ValueMap{{"x", 0.5}, {"y", 0.5}});
  auto pointer = pc().createdChannel("pointer");
  pointer->receive(rtc::DataChannelMessage::fromText(
      toJson(Value(ValueMap{{"kind", "control"}, {"message", message.toJson()}}))));
  loop.runUntilIdle();

  // The error is a part of the expected text, not the whole of it.
  struct Case {
    std::string text;
    const char* error;
  };
  // This signal carries the session's own identity, so it is refused for its direction alone. The
  // next one differs only in its session id and gets the identity error, which shows that identity
  // is checked before direction.
  const auto ownSignal = protocol::ProtocolEnvelope::create(testing::kSessionId, testing::kPhoneId,
                                                            SignalType::sourceList, {});
  const auto otherSignal = protocol::ProtocolEnvelope::create("other", testing::kPhoneId, SignalType::sourceList, {});
  // 262,145 is 256 * 1,024 + 1, one byte too many. Blanks are not valid JSON either, so getting
  // the size error means the size is checked before parsing.
  const std::vector<Case> cases = {
      {R"({"kind":"control"})", "message"},
      {R"({"kind":"status","message":{}})", "Unknown data packet kind"},
      {R"({"kind":"input-ack","message":{}})", "Only the client can receive input acknowledgements"},
      {toJson(Value(ValueMap{{"kind", "signal"}, {"message", ownSignal.toJson()}})),
       "Only the client can receive remote state signals"},
      {toJson(Value(ValueMap{{"kind", "signal"}, {"message", otherSignal.toJson()}})),
       "Data signal identity does not match this session"},
      {std::string(262'145, ' '), "DataChannel payload exceeds 256 KiB"},
      {"[]", ""},
  };
  for (const auto& c : cases) control->receive(rtc::DataChannelMessage::fromText(c.text));
  control->receive(rtc::DataChannelMessage::fromBinary(Bytes{1, 2}));
  // Messages the engine could not frame: refused as the whole texts would
  // be, and binary ones ignored.
  using Dropped = rtc::UnframableMessageError;
  control->drop(Dropped(false, Dropped::Reason::notJson));
  control->drop(Dropped(false, Dropped::Reason::tooLarge));
  control->drop(Dropped(true, Dropped::Reason::notJson));
  pointer->drop(Dropped(false, Dropped::Reason::notJson));
  loop.runUntilIdle();

  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0].sequence(), 4);
  // Seven cases and three dropped texts make ten errors. The binary message and the dropped binary
  // one add none.
  ASSERT_EQ(controlErrors.size(), cases.size() + 3);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_THAT(controlErrors[i], ::testing::HasSubstr(cases[i].error)) << i;
  }
  const auto notJson = "ProtocolFormatException: " + Dropped(false, Dropped::Reason::notJson).message();
  // The last error comes from the pointer channel, so both channels report into one stream, in the
  // order of arrival.
  EXPECT_EQ(std::vector(controlErrors.end() - 3, controlErrors.end()),
            (std::vector<std::string>{notJson, "ProtocolFormatException: DataChannel payload exceeds 256 KiB", notJson}));
}

TEST_F(WebRtcSessionChannelsTest, SendingNeedsAnOpenChannel) {
  connect();
  EXPECT_THROW(loop.resultOf(session->sendDataSignal(SignalType::controlAvailability, {})), StateError);
  EXPECT_THROW(loop.resultOf(session->sendArtworkDataSignal(SignalType::sourceThumbnail, {})), StateError);
  loop.resultOf(session->activate());
  // Caught by hand because the message is checked too: after activation the channel exists but is
  // not open yet.
  try {
    loop.resultOf(session->sendArtworkDataSignal(SignalType::sourceThumbnail, {}));
    ADD_FAILURE() << "sent on a closed channel";
  } catch (const StateError& error) {
    EXPECT_EQ(error.message(), "The remote control channel is not ready");
  }
  // The control channel stays unopened, so artwork depends on its own channel only.
  pc().createdChannel("artwork")->setState(rtc::DataChannelState::open);
  loop.resultOf(session->sendArtworkDataSignal(SignalType::sourceThumbnail, ValueMap{{"sourceId", "window:1"}}));
  const auto packet = parseJson(pc().createdChannel("artwork")->sent().back().text).asMap();
  EXPECT_EQ(packet.get("message").asMap().get("senderDeviceId"), Value(testing::kHostId));
  EXPECT_FALSE(packet.get("message").asMap().contains("signature"));
}

TEST_F(WebRtcSessionChannelsTest, ChannelsOpenedByThePhoneReplaceTheHostsAndStrangersAreClosed) {
  activate();
  auto own = pc().createdChannel("control");
  // Made by hand with its own call log, since this channel comes from the phone and not from the
  // host's peer connection.
  auto phoneChannel = std::make_shared<rtc::FakeDataChannel>("control", rtc::DataChannelInit{}, std::make_shared<rtc::FakeCallLog>());
  auto stranger = std::make_shared<rtc::FakeDataChannel>("games", rtc::DataChannelInit{}, std::make_shared<rtc::FakeCallLog>());
  // Already open when it is announced, so the session must take the state as it finds it and not
  // wait for a change.
  phoneChannel->setState(rtc::DataChannelState::open);
  pc().emitDataChannel(phoneChannel);
  pc().emitDataChannel(stranger);
  loop.runUntilIdle();
  EXPECT_EQ(own->state(), rtc::DataChannelState::closed);
  EXPECT_EQ(stranger->state(), rtc::DataChannelState::closed);
  // Closing the host's own channel must not leave readiness at false once the phone's channel has
  // taken over.
  EXPECT_EQ(readiness.back(), true);
  loop.resultOf(session->sendControlAcknowledgement(
      protocol::ControlAcknowledgement(7, protocol::ControlAckDisposition::applied, std::nullopt)));
  EXPECT_EQ(parseJson(phoneChannel->sent().back().text).asMap().get("kind"), Value("input-ack"));

  // The label is a known one, so it is the closed session and not the name that gets this channel
  // closed.
  auto late = std::make_shared<rtc::FakeDataChannel>("pointer", rtc::DataChannelInit{}, std::make_shared<rtc::FakeCallLog>());
  auto& connection = pc();
  loop.resultOf(session->close());
  connection.emitDataChannel(late);
  loop.runUntilIdle();
  EXPECT_EQ(late->state(), rtc::DataChannelState::closed);
}

}  // namespace
}  // namespace orvane::session
