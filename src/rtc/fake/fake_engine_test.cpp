/*
 * Exercises the fake engine so that other tests can rely on its answers, its call log and its
 * events. Each test gets a fresh loop and engine, makes its peer connection through connect(), and
 * then either lets calls complete by themselves or sets a mode in the call log to hold or fail
 * them. Results are read with loop.resultOf, or with get() once runUntilIdle has let the loop
 * settle.
 */
#include "rtc/fake/fake_engine.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"

namespace orvane::rtc {
namespace {

class FakeEngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakePeerConnection> connect() {
    // The cast is unchecked; it holds because the fake engine makes only FakePeerConnection
    // objects.
    auto pc = loop.resultOf(engine.createPeerConnection(ValueMap{{"bundlePolicy", "max-bundle"}}));
    return std::static_pointer_cast<FakePeerConnection>(pc);
  }
  FakeLoop loop;
  FakeWebRtcEngine engine;
};

TEST_F(FakeEngineTest, CompletesCallsAtOnceAndRecordsThem) {
  auto pc = connect();
  EXPECT_EQ(pc->configuration().bundlePolicy, "max-bundle");
  auto offer = loop.resultOf(pc->createOffer(ValueMap{{"iceRestart", true}}));
  EXPECT_EQ(offer, (SessionDescription{"offer", "fake-offer-1"}));
  loop.resultOf(pc->setLocalDescription(offer));
  EXPECT_EQ(loop.resultOf(pc->getSignalingState()), SignalingState::haveLocalOffer);
  // The whole list is compared, so order counts. createPeerConnection is absent because the engine
  // records it in its own log, not in the connection's.
  EXPECT_EQ(pc->calls().methods(),
            (std::vector<std::string>{"createOffer", "setLocalDescription", "getSignalingState"}));
  EXPECT_EQ(pc->calls().last("createOffer")->arguments(), Value(ValueMap{{"iceRestart", true}}));
  // Thrown by the call itself, so no loop is needed to see it.
  EXPECT_THROW(engine.createPeerConnection(ValueMap{{"bogus", 1}}), ArgumentError);
}

TEST_F(FakeEngineTest, HeldCallsCompleteOrFailWhenTheTestSays) {
  auto pc = connect();
  pc->calls().setMode("setRemoteDescription", FakeCallLog::Mode::hold);
  auto first = pc->setRemoteDescription({"answer", "a"});
  auto second = pc->setRemoteDescription({"answer", "b"});
  loop.runUntilIdle();
  EXPECT_FALSE(first.isDone());
  // The connection's log was empty before, so index 0 is the call with "a", while last() finds the
  // one with "b". Failing the first must leave the second free to complete.
  pc->calls().calls()[0]->fail(StateError("refused"));
  pc->calls().last("setRemoteDescription")->complete();
  loop.runUntilIdle();
  EXPECT_THROW(first.get(), StateError);
  EXPECT_NO_THROW(second.get());
  // Only the completed call was applied; the refused "a" left no trace. Completing the same call
  // twice is an error.
  EXPECT_EQ(loop.resultOf(pc->getRemoteDescription()), (SessionDescription{"answer", "b"}));
  EXPECT_THROW(pc->calls().last("setRemoteDescription")->complete(), StateError);

  pc->calls().setMode("getStats", FakeCallLog::Mode::fail);
  EXPECT_THROW(loop.resultOf(pc->getStats()), StateError);
}

TEST_F(FakeEngineTest, CompletionValuesOverrideDefaults) {
  auto pc = connect();
  pc->calls().setMode("getConnectionState", FakeCallLog::Mode::hold);
  auto state = pc->getConnectionState();
  // The text is turned into the enum value. Without it the answer would be newState, the state a
  // fake connection starts in.
  pc->calls().last("getConnectionState")->complete("connected");
  EXPECT_EQ(loop.resultOf(state), PeerConnectionState::connected);
}

TEST_F(FakeEngineTest, DataChannelsSendOnlyWhenOpen) {
  auto pc = connect();
  auto channel = loop.resultOf(pc->createDataChannel("control", DataChannelInit{}));
  auto fake = pc->createdChannel("control");
  // A new channel is still connecting. This refused message must not show up in sent() below.
  EXPECT_THROW(channel->send(DataChannelMessage::fromText("x")), StateError);
  std::vector<DataChannelState> states;
  auto sub = channel->stateChanges().listen([&](const DataChannelState& s) { states.push_back(s); });
  fake->setState(DataChannelState::open);
  loop.resultOf(channel->send(DataChannelMessage::fromText("hello")));
  // One byte over the limit is refused even on an open channel, and is not recorded as sent
  // either.
  EXPECT_THROW(channel->send(DataChannelMessage::fromText(std::string(kMaxDataChannelMessageSize + 1, 'x'))),
               ArgumentError);
  loop.resultOf(channel->close());
  EXPECT_EQ(fake->sent(), (std::vector<DataChannelMessage>{DataChannelMessage::fromText("hello")}));
  // No connecting entry: the stream reports changes, not the state at the time of listening.
  EXPECT_EQ(states, (std::vector<DataChannelState>{DataChannelState::open, DataChannelState::closing,
                                                   DataChannelState::closed}));
}

TEST_F(FakeEngineTest, SenderParametersApplyOnCompletion) {
  auto pc = connect();
  auto transceiver = loop.resultOf(pc->addTransceiver(nullptr, TransceiverInit{}));
  auto sender = transceiver->sender();
  auto parameters = sender->parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  parameters.encodings[0].maxBitrate = 6000000;
  parameters.degradationPreference = DegradationPreference::maintainResolution;
  pc->calls().setMode("setParameters", FakeCallLog::Mode::hold);
  auto applied = sender->setParameters(parameters);
  // The call is held, so the sender still has its old parameters.
  EXPECT_NE(sender->parameters(), parameters);
  pc->calls().last("setParameters")->complete();
  EXPECT_TRUE(loop.resultOf(applied));
  EXPECT_EQ(sender->parameters(), parameters);
  EXPECT_EQ(pc->calls().last("setParameters")->arguments().asMap().get("degradationPreference"),
            Value("maintain-resolution"));
  // Two encodings against the sender's one: the number of encodings cannot change after creation.
  parameters.encodings.push_back({});
  EXPECT_THROW(sender->setParameters(parameters), ArgumentError);
}

}  // namespace
}  // namespace orvane::rtc
