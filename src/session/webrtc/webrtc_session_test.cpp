/*
 * Drives a session through a fake engine, a fake signaling socket and a loop whose clock the tests
 * move. A test delivers envelopes as the phone or the server, then reads back the sent envelopes,
 * the reported statuses and the calls made on the engine. Expectations often look at the latest
 * status, so the order of deliveries within a test matters. Signals are still handled after a
 * failed status and stop only at a close, which lets one test go through several errors in a row.
 * The identity tests build their session with identity checks on and sign the phone's envelopes
 * with a generated key.
 */
#include "session/webrtc/webrtc_session.h"

#include "session/webrtc/testing/webrtc_session_test_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "rtc/fake/fake_engine.h"
#include "session/transport/fake/fake_signaling_socket.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using testing::kHostId;
using testing::kPhoneEndpoint;
using testing::kPhoneId;
using testing::kSessionId;
using testing::standbyStream;
using WebRtcSessionTest = testing::WebRtcSessionTest;

// Construction and activation.

TEST_F(WebRtcSessionTest, ActivationBuildsThePeerConnectionChannelsAndHello) {
  // The stream has to be in place before activation, because the transceiver is expected to carry
  // its track from the start.
  capture->standby = standbyStream();
  activate();

  ASSERT_EQ(engine->peerConnections().size(), 1u);
  const ValueMap& configuration = pc().configurationMap();
  EXPECT_EQ(configuration.get("bundlePolicy"), Value("max-bundle"));
  EXPECT_EQ(configuration.get("continualGatheringPolicy"), Value("gather_continually"));
  EXPECT_EQ(configuration.get("iceTransportPolicy"), Value("all"));
  ASSERT_EQ(pc().transceivers().size(), 1u);
  EXPECT_EQ(pc().transceivers()[0]->direction(), rtc::TransceiverDirection::sendonly);
  EXPECT_EQ(pc().transceivers()[0]->sender()->track()->id(), "standby-track");
  const auto parameters = pc().transceivers()[0]->sender()->parameters();
  ASSERT_EQ(parameters.encodings.size(), 1u);
  EXPECT_EQ(parameters.encodings[0].maxBitrate, 6'000'000);
  EXPECT_EQ(parameters.degradationPreference, rtc::DegradationPreference::maintainResolution);

  // The channels are read by creation order, so adding or moving one in the session shifts these
  // indexes.
  ASSERT_EQ(pc().createdChannels().size(), 3u);
  EXPECT_EQ(pc().createdChannels()[0]->label(), "control");
  EXPECT_TRUE(pc().createdChannels()[0]->init().ordered);
  EXPECT_EQ(pc().createdChannels()[1]->label(), "pointer");
  EXPECT_EQ(pc().createdChannels()[1]->init().maxRetransmits, 1);
  EXPECT_EQ(pc().createdChannels()[2]->label(), "artwork");

  ASSERT_EQ(sentTypes(), std::vector<SignalType>{SignalType::hello});
  const auto hello = sent()[0].payload();
  EXPECT_EQ(hello.get("role"), Value("host"));
  // Only the length is checked here, because the test does not know the host's own instance id in
  // advance.
  EXPECT_EQ(hello.get("endpointInstanceId").asString().size(), 16u);
  EXPECT_EQ(messages(),
            (std::vector<std::string>{"Connecting to signaling…", "Waiting for the other device…"}));

  // A second activation must change nothing: no further status and no second peer connection.
  const auto before = statuses.size();
  loop.resultOf(session->activate());
  EXPECT_EQ(statuses.size(), before);
  EXPECT_EQ(engine->peerConnections().size(), 1u);
}

// The transceiver must exist even without a track to send, and activation still reaches the
// waiting phase.
TEST_F(WebRtcSessionTest, ActivationWithoutStandbyStreamOffersATracklessTransceiver) {
  activate();
  ASSERT_EQ(pc().transceivers().size(), 1u);
  EXPECT_EQ(pc().transceivers()[0]->sender()->track(), nullptr);
  EXPECT_EQ(session->phase(), SessionPhase::waitingForPeer);
}

// With no identity required, an early hello is kept, not dropped. It builds no peer connection by
// itself; activation sends the host's hello first and then the offer it asked for.
TEST_F(WebRtcSessionTest, HelloBeforeActivationIsAnsweredWithAnOfferDuringActivation) {
  connect();
  phoneHello("hello-early");
  EXPECT_EQ(engine->peerConnections().size(), 0u);
  loop.resultOf(session->activate());
  EXPECT_EQ(sentTypes(), (std::vector<SignalType>{SignalType::hello, SignalType::offer}));
  // The phase is still waitingForPeer at this point although the offer is already out.
  EXPECT_EQ(statuses.back().phase, SessionPhase::waitingForPeer);
}

// No phone has joined, so the status after the reconnect goes back to waiting for the other device
// and not to a connected state.
TEST_F(WebRtcSessionTest, SignalingDropAndReturnFollowThePeerState) {
  activate();
  socket->drop();
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().message, "Restoring the connection…");
  // The clock moves before the fake connector accepts, which leaves time for a delayed reconnect
  // attempt.
  loop.advance(1s);
  connector->accept();
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().message, "Waiting for the other device…");
}

// Once closed, a session cannot be revived: activating, connecting and reporting a network change
// are each refused with a StateError.
TEST_F(WebRtcSessionTest, OperationsOnAClosedSessionFail) {
  activate();
  loop.resultOf(session->close());
  EXPECT_THROW(loop.resultOf(session->activate()), StateError);
  EXPECT_THROW(loop.resultOf(session->connectSignaling()), StateError);
  EXPECT_THROW(loop.resultOf(session->notifyNetworkPathChanged()), StateError);
}

// Negotiation.

TEST_F(WebRtcSessionTest, PhoneHelloLeadsToOfferAndAnswerToConnecting) {
  capture->standby = standbyStream();
  activate();
  phoneHello("hello-1");
  ASSERT_EQ(countSent(SignalType::offer), 1u);
  const auto offer = sent().back();
  EXPECT_EQ(offer.payload().get("descriptionType"), Value("offer"));
  EXPECT_FALSE(offer.payload().contains("iceRestart"));
  // The host only sends video, which matches the sendonly transceiver created at activation.
  EXPECT_EQ(pc().calls().last("createOffer")->arguments().asMap().get("offerToReceiveVideo"), Value(false));
  EXPECT_EQ(statuses.back().message, "Negotiating a secure stream…");

  // A repeated hello of the same phone run sends no second offer.
  phoneHello("hello-2");
  EXPECT_EQ(countSent(SignalType::offer), 1u);
  EXPECT_EQ(engine->peerConnections().size(), 1u);

  phoneAnswer("answer-1");
  EXPECT_EQ(statuses.back().message, "Establishing a secure connection…");
  // The answer alone gets no further than "Establishing"; the connected status needs the engine's
  // own report.
  pc().setConnectionState(rtc::PeerConnectionState::connected);
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().message, "Connected");
}

// The first candidate comes before the remote description and must wait; the second comes after
// it. Both have to reach the engine in arrival order.
TEST_F(WebRtcSessionTest, CandidatesBeforeTheAnswerAreHeldAndAddedInOrder) {
  activate();
  phoneHello("hello-1");
  deliver(fromPhone(SignalType::iceCandidate, ValueMap{{"candidate", "c1"}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}},
                    "cand-1"));
  EXPECT_TRUE(pc().addedCandidates().empty());
  phoneAnswer("answer-1");
  // The index is sent as the floating-point number 3.0 and must be read as the integer 3.
  deliver(fromPhone(SignalType::iceCandidate, ValueMap{{"candidate", "c2"}, {"sdpMLineIndex", 3.0}}, "cand-2"));
  ASSERT_EQ(pc().addedCandidates().size(), 2u);
  EXPECT_EQ(pc().addedCandidates()[0].candidate, "c1");
  EXPECT_EQ(pc().addedCandidates()[1].sdpMLineIndex, 3);
}

// Checks each limit one step beyond its edge: 4097 bytes against 4096, 257 against 256, and the
// indexes 65536 and -1 just outside 0 to 65535.
TEST_F(WebRtcSessionTest, RemoteCandidateLimits) {
  activate();
  struct Case {
    ValueMap payload;
    const char* message;
  };
  const std::vector<Case> cases = {
      {ValueMap{{"candidate", std::string(4097, 'c')}}, "ICE candidate exceeds 4 KiB"},
      {ValueMap{{"candidate", "c"}, {"sdpMid", std::string(257, 'm')}}, "ICE sdpMid exceeds 256 bytes"},
      {ValueMap{{"candidate", "c"}, {"sdpMLineIndex", 65536}}, "ICE sdpMLineIndex is outside the accepted range"},
      {ValueMap{{"candidate", "c"}, {"sdpMLineIndex", -1}}, "ICE sdpMLineIndex is outside the accepted range"},
  };
  int id = 0;
  for (const auto& c : cases) {
    // The ids must differ, since a repeated id would be dropped as a duplicate and its error would
    // never show.
    deliver(fromPhone(SignalType::iceCandidate, c.payload, "bad-" + std::to_string(id++)));
    EXPECT_EQ(statuses.back().phase, SessionPhase::failed);
    EXPECT_THAT(statuses.back().message, ::testing::HasSubstr(c.message));
  }
  const auto before = statuses.size();
  // No answer has arrived, so these candidates pile up in the pending queue. All 256 fit without a
  // new status, which also shows that the four refused ones took no place; 65535 is the highest
  // index allowed.
  for (int i = 0; i < 256; ++i) {
    deliver(fromPhone(SignalType::iceCandidate, ValueMap{{"candidate", "c"}, {"sdpMLineIndex", 65535}},
                      "ok-" + std::to_string(i)));
  }
  EXPECT_EQ(statuses.size(), before);
  // This is candidate 257, one more than the queue accepts.
  deliver(fromPhone(SignalType::iceCandidate, ValueMap{{"candidate", "c"}}, "too-many"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("Pending ICE candidates exceed the accepted queue size"));
}

TEST_F(WebRtcSessionTest, HelloFromANewPhoneRunRebuildsThePeerConnection) {
  connectPeer();
  // Keeps the old connection at hand, because pc() is used for the new one after the rebuild.
  auto* first = &pc();
  // A different endpoint instance id marks a new run of the phone, so the old connection is closed
  // and disposed and a second offer goes out.
  phoneHello("hello-new", std::string("fedcba9876543210"));
  ASSERT_EQ(engine->peerConnections().size(), 2u);
  EXPECT_TRUE(first->closed());
  EXPECT_TRUE(first->disposed());
  EXPECT_EQ(countSent(SignalType::offer), 2u);
  EXPECT_THAT(messages(), ::testing::Contains("Restoring the connection…"));

  // A connecting report during the grace shows reconnecting, and nothing
  // that follows within 90 s gives up the session.
  pc().setConnectionState(rtc::PeerConnectionState::connecting);
  loop.runUntilIdle();
  EXPECT_EQ(statuses.back().message, "Restoring the connection…");
  // Goes one second past the 90 s mentioned above. The message is looked up in the whole history
  // because other statuses may follow it.
  loop.advance(91s);
  EXPECT_THAT(messages(), ::testing::Contains("Could not restore the WebRTC connection"));
}

TEST_F(WebRtcSessionTest, HelloFormatErrors) {
  activate();
  // The id has the right length of 16 but uses capital letters, which is enough to refuse it.
  phoneHello("hello-caps", std::string("0123456789ABCDEF"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("Peer endpoint instance ID is invalid"));
  // A hello that claims the host's role must not lead to an offer.
  deliver(fromPhone(SignalType::hello, ValueMap{{"role", "host"}}, "hello-host"));
  EXPECT_EQ(countSent(SignalType::offer), 0u);
  // A correct hello still works after the refused ones, and the valid answer that follows sets the
  // stage for the malformed one.
  phoneHello("hello-ok");
  phoneAnswer("answer-1");
  deliver(fromPhone(SignalType::answer, ValueMap{{"sdp", "x"}, {"descriptionType", "offer"}}, "answer-bad"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("An answer signal must contain an answer description"));
}

// No connection has been made yet, so the failure takes the final branch of handleSignalSafely.
// The status shows the fixed negotiation text and not the engine's "bad answer".
TEST_F(WebRtcSessionTest, EngineRefusingTheAnswerBeforeAnyConnectionIsFinal) {
  activate();
  phoneHello("hello-1");
  pc().calls().setMode("setRemoteDescription", rtc::FakeCallLog::Mode::fail,
                       std::make_exception_ptr(StateError("bad answer")));
  phoneAnswer("answer-1");
  EXPECT_EQ(statuses.back().message, "Could not negotiate the WebRTC connection");
}

TEST_F(WebRtcSessionTest, LocalCandidatesAreSentAsTheyAreFound) {
  activate();
  pc().emitIceCandidate(rtc::IceCandidate{"candidate:1 1 udp 1 127.0.0.1 5000 typ host", "0", 0});
  // An empty candidate marks the end of gathering and must not be sent, which is why one signal is
  // expected from two events.
  pc().emitIceCandidate(rtc::IceCandidate{"", std::nullopt, std::nullopt});
  loop.runUntilIdle();
  ASSERT_EQ(countSent(SignalType::iceCandidate), 1u);
  const auto payload = sent().back().payload();
  EXPECT_EQ(payload, (ValueMap{{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                               {"sdpMid", "0"},
                               {"sdpMLineIndex", 0}}));
}

// Signal intake.

TEST_F(WebRtcSessionTest, EnvelopesOfOtherSessionsEchoesAndDuplicatesAreIgnored) {
  activate();
  // Either of these two hellos would bring an offer if it were accepted: one belongs to another
  // session, the other names the host itself as sender.
  deliver(ProtocolEnvelope::createAt(loop.utcNowMicroseconds(), "other-session", kPhoneId, SignalType::hello,
                                     ValueMap{{"role", "client"}}, "x-1"));
  deliver(fromPhone(SignalType::hello, ValueMap{{"role", "client"}}, "x-2", kHostId));
  EXPECT_EQ(countSent(SignalType::offer), 0u);
  phoneHello("dup");
  // The new instance id would normally rebuild the connection, so a single connection and a single
  // offer show that the repeated message id alone stopped it.
  phoneHello("dup", std::string("fedcba9876543210"));
  EXPECT_EQ(engine->peerConnections().size(), 1u);
  EXPECT_EQ(countSent(SignalType::offer), 1u);
}

// A peer announcement from the phone is an error, an offer is merely recorded, and a ping is still
// answered although the session has already reported a failure.
TEST_F(WebRtcSessionTest, PhoneSignalsTheHostRefuses) {
  activate();
  deliver(fromPhone(SignalType::peerJoined, {}, "pj"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("Only the control server can announce a peer"));
  deliver(fromPhone(SignalType::offer, ValueMap{{"sdp", "x"}, {"descriptionType", "offer"}}, "offer"));
  EXPECT_TRUE(recorded("peer-offer-received"));
  deliver(fromPhone(SignalType::ping, ValueMap{}, "ping-1"));
  ASSERT_EQ(sent().back().type(), SignalType::pong);
  EXPECT_EQ(sent().back().payload().get("replyTo"), Value("ping-1"));
}

// Runs the ways a server envelope can end a session, through either a hang-up or an error signal,
// and the plain hang-up that carries no marker.
TEST_F(WebRtcSessionTest, ServerSignalsEndAuthorizationOnce) {
  struct Case {
    ValueMap payload;
    SignalType type;
    std::optional<SessionAuthorizationTerminationReason> reason;
    std::optional<std::string> code;
  };
  // A code is expected back exactly as sent, such as "Session Revoked", while a lone reason comes
  // back normalized: "room expired" gives "room_expired".
  const std::vector<Case> cases = {
      {ValueMap{{"code", "Session Revoked"}}, SignalType::hangUp, SessionAuthorizationTerminationReason::revoked,
       "Session Revoked"},
      {ValueMap{{"reason", "room expired"}}, SignalType::hangUp, SessionAuthorizationTerminationReason::expired,
       "room_expired"},
      {ValueMap{{"code", "session-revoked"}}, SignalType::error, SessionAuthorizationTerminationReason::revoked,
       "session-revoked"},
      {ValueMap{}, SignalType::hangUp, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // A closed session cannot be used again, so each case tears the last one down, empties the
    // recorded results and builds a new one.
    TearDown();
    terminations.clear();
    statuses.clear();
    buildSession({});
    activate();
    deliver(fromPhone(c.type, c.payload, "server-1", "server"));
    // The repeat has its own message id, so the single termination is not merely the work of the
    // duplicate check.
    deliver(fromPhone(c.type, c.payload, "server-2", "server"));
    if (c.reason) {
      ASSERT_EQ(terminations.size(), 1u);
      EXPECT_EQ(terminations[0].reason, *c.reason);
      EXPECT_EQ(terminations[0].code, c.code);
      EXPECT_EQ(statuses.back().closeReason, SessionCloseReason::local);
    } else {
      EXPECT_TRUE(terminations.empty());
      EXPECT_EQ(statuses.back().closeReason, SessionCloseReason::peer);
    }
    EXPECT_EQ(statuses.back().phase, SessionPhase::closed);
  }
}

// An error signal without a known marker counts as a failure and leaves the session open, so the
// signed hang-up sent next could still close it.
TEST_F(WebRtcSessionTest, ServerErrorWithoutMarkerAndSignedServerEnvelopes) {
  activate();
  deliver(fromPhone(SignalType::error, ValueMap{{"code", "oops"}}, "e-1", "server"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("The control server sent an invalid signal"));
  const auto before = statuses.size();
  // Accepting this hang-up would add a closed status. An unchanged count and the failed phase show
  // that the signature alone made the session drop it.
  deliver(fromPhone(SignalType::hangUp, {}, "e-2", "server").withSignature("c2lnbmF0dXJl"));
  EXPECT_EQ(statuses.size(), before);
  EXPECT_EQ(session->phase(), SessionPhase::failed);
}

// Here the end of authorisation comes from the socket's close event and not from an envelope, so
// it passes through handleSignalingClose.
TEST_F(WebRtcSessionTest, SignalingCloseWithAuthorizationCodeTerminatesOnce) {
  activate();
  socket->serverClose(4003, "revoked");
  loop.runUntilIdle();
  ASSERT_EQ(terminations.size(), 1u);
  EXPECT_EQ(statuses.back().phase, SessionPhase::closed);
}

// Gives the phone a key pair of its own and builds the session with identity checks on, but leaves
// it to each test to configure the phone's identity.
class WebRtcSessionIdentityTest : public WebRtcSessionTest {
 protected:
  void SetUp() override {
    phoneIdentity = loop.resultOf(DeviceIdentity::generate());
    buildSession({}, true);
  }

  // Creates an envelope from the phone and signs it for the host. The offset is in milliseconds
  // and is multiplied by 1000 because createAt takes microseconds. It is applied before signing,
  // so a shifted time still carries a valid signature and only the time window can refuse it.
  ProtocolEnvelope signedFromPhone(SignalType type, ValueMap payload, std::string messageId,
                                   std::int64_t sentAtOffsetMs = 0) {
    auto envelope = ProtocolEnvelope::createAt(loop.utcNowMicroseconds() + sentAtOffsetMs * 1000, kSessionId,
                                               kPhoneId, type, std::move(payload), std::move(messageId));
    return loop.resultOf(phoneIdentity->signEnvelope(envelope, kHostId));
  }

  std::optional<DeviceIdentity> phoneIdentity;
};

TEST_F(WebRtcSessionIdentityTest, SignalsHeldBeforeStandbyApprovalNeverReachThePeerConnection) {
  // The standby order: signaling, the phone's signals before approval, then
  // the identity, then activation.
  connect();
  const ValueMap hello{{"role", "client"}, {"endpointInstanceId", kPhoneEndpoint}};
  deliver(signedFromPhone(SignalType::hello, hello, "early-hello"));
  deliver(signedFromPhone(SignalType::iceCandidate, ValueMap{{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}},
                          "early-candidate"));
  // Replaying this hang-up would close the session, so the waiting phase checked below shows that
  // it was discarded.
  deliver(signedFromPhone(SignalType::hangUp, {}, "early-hang-up"));
  loop.resultOf(session->configurePeerIdentity(kPhoneId, phoneIdentity->publicKey()));
  // Configuring the identity before activation sends nothing; the hello belongs to activation.
  EXPECT_TRUE(socket->sent().empty());
  loop.resultOf(session->activate());
  // No offer may follow here, unlike in the test without identity checks, because configuring the
  // identity cleared the early hello.
  EXPECT_EQ(sentTypes(), std::vector<SignalType>{SignalType::hello});
  EXPECT_TRUE(sent()[0].signature().has_value());
  EXPECT_EQ(statuses.back().phase, SessionPhase::waitingForPeer);
  EXPECT_FALSE(recorded("peer-hang-up-received"));

  // The phone answers the host's hello with a fresh one, which gets the offer.
  deliver(signedFromPhone(SignalType::hello, hello, "fresh-hello"));
  EXPECT_EQ(sentTypes(), (std::vector<SignalType>{SignalType::hello, SignalType::offer}));
  EXPECT_TRUE(pc().addedCandidates().empty());
}

// On an activated session the held signals are kept and replayed, in contrast to the standby order
// above.
TEST_F(WebRtcSessionIdentityTest, ConfiguringOnAnActivatedSessionSendsHelloThenReplays) {
  activate();
  // Activation sends no hello while the peer is unknown, since the envelope could not be signed
  // for anyone.
  EXPECT_TRUE(socket->sent().empty());
  deliver(signedFromPhone(SignalType::hello, ValueMap{{"role", "client"}}, "hello-1"));
  loop.resultOf(session->configurePeerIdentity(kPhoneId, phoneIdentity->publicKey()));
  // The host's hello comes first and the offer second: the offer is the answer to the held phone
  // hello, which is replayed only after the hello is sent.
  EXPECT_EQ(sentTypes(), (std::vector<SignalType>{SignalType::hello, SignalType::offer}));

  // The same identity again does nothing; another key is refused.
  loop.resultOf(session->configurePeerIdentity(kPhoneId, phoneIdentity->publicKey()));
  EXPECT_EQ(socket->sent().size(), 2u);
  // The host's key is well formed but differs from the configured one, so it counts as a changed
  // identity. The blank id below fails the format check, which comes earlier and throws another
  // type.
  EXPECT_THROW(loop.resultOf(session->configurePeerIdentity(kPhoneId, hostIdentity->publicKey())), StateError);
  EXPECT_THROW(loop.resultOf(session->configurePeerIdentity(" ", phoneIdentity->publicKey())),
               ProtocolFormatException);
}

TEST_F(WebRtcSessionIdentityTest, HoldBackIsBounded) {
  activate();
  // A repeated message id is held once, so 32 distinct ones still fit.
  deliver(signedFromPhone(SignalType::ping, {}, "held-0"));
  // The first pass repeats "held-0" and adds nothing, so after the loop exactly 32 signals are
  // held.
  for (int i = 0; i < 32; ++i) {
    deliver(signedFromPhone(SignalType::ping, {}, "held-" + std::to_string(i)));
  }
  EXPECT_NE(session->phase(), SessionPhase::failed);
  // This is the 33rd distinct signal, which goes over the limit and is reported as a failure.
  deliver(signedFromPhone(SignalType::ping, {}, "held-32"));
  EXPECT_THAT(statuses.back().message,
              ::testing::HasSubstr("Too many signals arrived before identity verification"));
}

TEST_F(WebRtcSessionIdentityTest, TimeWindowAndSignatureAreChecked) {
  activate();
  loop.resultOf(session->configurePeerIdentity(kPhoneId, phoneIdentity->publicKey()));
  // Exactly 600,000 ms old is still accepted, because the window includes its edges; one
  // millisecond more is refused.
  deliver(signedFromPhone(SignalType::ping, {}, "on-edge", -600'000));
  EXPECT_EQ(sent().back().type(), SignalType::pong);
  deliver(signedFromPhone(SignalType::ping, {}, "too-old", -600'001));
  EXPECT_THAT(statuses.back().message,
              ::testing::HasSubstr("A signaling message is outside the accepted time window"));
  // The time of this envelope is current, so it passes the window and is refused only at the
  // signature.
  deliver(fromPhone(SignalType::ping, {}, "unsigned"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("A signaling message failed identity verification"));
  // The unauthenticated time is compared without overflowing.
  for (const std::int64_t sentAtMs : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    // The time is replaced in the envelope's JSON and sent as text, so the extreme number also
    // passes through the parser. Both rounds can share one message id because a refused message is
    // never remembered.
    ValueMap fields = fromPhone(SignalType::ping, {}, "extreme-time").toJson();
    fields.set("sentAtMs", Value(sentAtMs));
    socket->receiveText(toJson(Value(fields)));
    loop.runUntilIdle();
    EXPECT_THAT(statuses.back().message,
                ::testing::HasSubstr("A signaling message is outside the accepted time window"));
  }
  // This envelope is unsigned as well, yet the error names the device identity: the sender is
  // compared before the time and the signature.
  deliver(fromPhone(SignalType::ping, {}, "stranger", "someone-else"));
  EXPECT_THAT(statuses.back().message, ::testing::HasSubstr("A signaling message used the wrong device identity"));
}

// A hang-up could not be signed without a known peer, so closing must work without sending one and
// still end in the closed phase.
TEST_F(WebRtcSessionIdentityTest, CloseWithoutKnownPeerSendsNoHangUp) {
  activate();
  loop.resultOf(session->close());
  EXPECT_TRUE(socket->sent().empty());
  EXPECT_EQ(statuses.back().phase, SessionPhase::closed);
}

}  // namespace
}  // namespace orvane::session
