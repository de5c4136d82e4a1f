/*
 * Follows a pairing from the first poll to an active session, and then through closing, expiry and
 * failure. Each test scripts lease answers for the poll, which asks once at the start and again
 * every second, and scripts relay credentials where the lease is to be activated. The order of the
 * scripted answers therefore decides at which second the controller sees a confirmed, waiting or
 * expired lease. The results are read from the controller's state, the request counts and the
 * calls that reached the native bridge.
 */
#include <gtest/gtest.h>

#include "host/controller/host_texts_lifecycle.h"
#include "host/controller/testing/hosting_rig.h"
#include "protocol/control_message.h"

namespace orvane::host {
namespace {

using namespace std::chrono_literals;
using testing::HostingRig;
using testing::HttpAnswer;

const std::string kPairing = "GET /v1/pairings/pair-1";
const std::string kTurn = "POST /v1/sessions/sess-1/turn-credentials";

// A waiting (or ended) lease is locked at revision 0; a confirmed one grants
// access at revision 1.
std::string leaseStatus(const std::string& phase) {
  const bool confirmed = phase == "confirmed";
  return R"({"pairingId": "pair-1", "role": "host", "phase": ")" + phase + R"(", "peerDeviceId": "phone-7",
      "peerDeviceName": "Pixel", "identityRequired": false, "sessionModel": "account-v1", "leaseRevision": )" +
         std::string(confirmed ? "1" : "0") + R"(, "controllerGeneration": )" + (confirmed ? "1" : "0") +
         R"(, "roomId": "room-1", "sessionId": "sess-1", "accessMode": ")" + (confirmed ? "full-access" : "locked") +
         R"(", "expiresAtMs": 4102444800000})";
}

// The access mode is a parameter so that a test can make it differ from the mode in the lease,
// which must fail the activation.
std::string turnCredentials(const std::string& accessMode) {
  return R"({"expiresAtMs": 4102444800000, "accessMode": ")" + accessMode + R"(",
      "iceServers": [{"urls": ["turn:turn.example.test"], "username": "u", "credential": "c"}]})";
}

struct PairingTest : ::testing::Test, HostingRig {};

TEST_F(PairingTest, AConfirmedLeaseActivatesTheStandbySession) {
  // The first answer serves the poll made at the start, the second the tick one second later. That
  // tick adopts the lease and fetches the relay credentials in the same pass.
  answers[kPairing] = {{200, leaseStatus("waiting-for-phone")}, {200, leaseStatus("confirmed")}};
  answers[kTurn] = {{200, turnCredentials("full-access")}};
  startIntoStandby();
  EXPECT_EQ(countRequests(kPairing), 1u);
  EXPECT_FALSE(controller->pairingUri().has_value() && engine->peerConnections().size() > 0);
  advance(1s);
  EXPECT_EQ(countRequests(kPairing), 2u);
  EXPECT_EQ(countRequests(kTurn), 1u);
  ASSERT_TRUE(state().pairing.has_value());
  EXPECT_EQ(state().pairing->phase(), session::PairingPhase::confirmed);
  EXPECT_FALSE(state().pendingPairing.has_value());
  EXPECT_FALSE(state().inAccountStandby);
  EXPECT_EQ(engine->peerConnections().size(), 1u);
  ASSERT_TRUE(controller->activeTicket().has_value());
  EXPECT_EQ(controller->pairedClientLabel(), "Pixel");
  // The poll stopped with the adoption.
  advance(3s);
  EXPECT_EQ(countRequests(kPairing), 2u);
}

TEST_F(PairingTest, AClosedActiveSessionIsCleanedUpAndRecoversIntoAFreshStandby) {
  answers[kPairing] = {{200, leaseStatus("waiting-for-phone")}, {200, leaseStatus("confirmed")},
                       {200, leaseStatus("waiting-for-phone")}};
  answers[kTurn] = {{200, turnCredentials("full-access")}};
  startIntoStandby();
  advance(1s);
  ASSERT_EQ(engine->peerConnections().size(), 1u);
  // Calls made during the activation are dropped, so a releaseRemoteInput found below must come
  // from the closing.
  bridge->clearCalls();
  engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::closed);
  pump();
  EXPECT_TRUE(recordedEvent("handle-closed-session"));
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().ticket.has_value());
  EXPECT_EQ(state().sessionStatus.phase, session::SessionPhase::idle);
  EXPECT_FALSE(bridge->callsOf("releaseRemoteInput").empty());
  EXPECT_TRUE(state().remoteAccessEnabled);
  EXPECT_TRUE(controller->recoveryPending());
  // The confirmed lease stays adopted, so the recovery asks for the paired room.
  answers["POST /v1/pairings/pair-1/rooms"] = {{200, testing::standbyRoomJson("sess-2")}};
  // One second is the first recovery delay, so exactly one request for the paired room is due.
  advance(1s);
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-1/rooms"), 1u);
}

TEST_F(PairingTest, AClosedSessionReleasesInputOnlyAfterTheControlQueueAndThenRecovers) {
  answers[kPairing] = {{200, leaseStatus("waiting-for-phone")}, {200, leaseStatus("confirmed")},
                       {200, leaseStatus("waiting-for-phone")}};
  answers[kTurn] = {{200, turnCredentials("full-access")}};
  answers["POST /v1/pairings/pair-1/rooms"] = {{200, testing::standbyRoomJson("sess-2")}};
  startIntoStandby();
  advance(1s);
  ASSERT_EQ(engine->peerConnections().size(), 1u);
  // A source-list request whose native listing does not answer keeps the
  // control queue busy until the listing's own 1 s limit.
  bridge->hold("listSources");
  auto control = engine->lastPeerConnection()->createdChannel("control");
  ASSERT_NE(control, nullptr);
  // The channel has to be open and the request received before the connection closes, so that the
  // queue is already busy when the cleanup begins.
  control->setState(rtc::DataChannelState::open);
  pump();
  const protocol::ControlMessage request(1, 0, protocol::ControlType::requestSourceList, ValueMap{});
  control->receive(rtc::DataChannelMessage::fromText(
      toJson(Value(ValueMap{{"kind", Value("control")}, {"message", Value(request.toJson())}}))));
  pump();
  bridge->clearCalls();
  engine->lastPeerConnection()->setConnectionState(rtc::PeerConnectionState::closed);
  pump();
  EXPECT_TRUE(recordedEvent("handle-closed-session"));
  // The closing is already recorded, but the release waits its turn behind the blocked listing.
  EXPECT_TRUE(bridge->callsOf("releaseRemoteInput").empty());
  // This second uses up the listing's limit and frees the queue; the next advance covers the first
  // recovery delay, after which the paired room is requested.
  advance(1s);
  EXPECT_FALSE(bridge->callsOf("releaseRemoteInput").empty());
  EXPECT_TRUE(state().remoteAccessEnabled);
  EXPECT_TRUE(controller->recoveryPending());
  advance(1s);
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-1/rooms"), 1u);
}

TEST_F(PairingTest, AnExpiredPairedRoomOnAResumingStartClearsThePairingAndSaysSo) {
  answers[kPairing] = {{200, leaseStatus("waiting-for-phone")}, {200, leaseStatus("confirmed")}};
  answers[kTurn] = {{200, turnCredentials("full-access")}};
  answers["POST /v1/pairings/pair-1/rooms"] = {{410, R"({"error": "expired", "code": "expired"})"}};
  startIntoStandby();
  advance(1s);
  ASSERT_TRUE(state().pairing.has_value());
  // The lease is still adopted, so the restart asks for the paired room and gets the 410. It does
  // not fall back to an account room: the single POST /v1/rooms is the one from the first start.
  auto restart = controller->restartRemoteAccess();
  pump();
  EXPECT_TRUE(restart.isDone());
  EXPECT_EQ(countRequests("POST /v1/pairings/pair-1/rooms"), 1u);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 1u);  // no account room for a resuming start
  EXPECT_FALSE(state().pairing.has_value());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_EQ(state().error, kPairedPhoneNoLongerAuthorizedText);
}

TEST_F(PairingTest, ThePairingLinkCarriesTheHostKeyOnlyForThisMacsPairing) {
  answers[kPairing] = {{200, leaseStatus("waiting-for-phone")}};
  startIntoStandby();
  EXPECT_EQ(controller->pairingUri(), "pellidor://pair?code=ABCD-1234&server=https%3A%2F%2Fcontrol.test");

  // A second rig is needed because its room answer must contain the public key of that rig's own
  // identity.
  HostingRig keyed;
  std::string room = testing::standbyRoomJson();
  // The 14 characters replaced are exactly the text "role": "host", which is put back with the key
  // after it. If the room's JSON changes its spacing, the search and the length must change too.
  room.replace(room.find(R"("role": "host")"), 14,
               R"("role": "host", "localPublicKey": ")" + keyed.identity.publicKey() + R"(")");
  keyed.answers["POST /v1/rooms"] = {{200, room}};
  // A pairing made for this Mac's key names no phone until identities are
  // required.
  std::string waiting = leaseStatus("waiting-for-phone");
  // Removes the 26 characters of the peerDeviceId entry including its comma, so the JSON stays
  // valid. With the phone named and identity not required, validatePairingIdentity would refuse a
  // host-key pairing.
  waiting.erase(waiting.find(R"("peerDeviceId": "phone-7",)"), 26);
  keyed.answers[kPairing] = {{200, waiting}};
  keyed.startIntoStandby();
  EXPECT_EQ(keyed.controller->pairingUri(), "pellidor://pair?code=ABCD-1234&server=https%3A%2F%2Fcontrol.test"
                                            "&version=1&hostKey=" +
                                                keyed.identity.publicKey());
  // Without a pending pairing that waits for the phone there is no link.
  keyed.loop.resultOf(keyed.controller->stopHosting());
  EXPECT_FALSE(keyed.controller->pairingUri().has_value());
}

TEST_F(PairingTest, AnActivationWhoseAccessModeChangedFailsAndStopsHosting) {
  // The lease is confirmed at the first poll and grants full access, while the relay credentials
  // say view-only. The activation throws before start(), so no peer connection exists, and since
  // this is neither a fetch failure nor a control-server refusal the poll stops hosting.
  answers[kPairing] = {{200, leaseStatus("confirmed")}};
  answers[kTurn] = {{200, turnCredentials("view-only")}};
  startAndSettle();
  EXPECT_TRUE(recordedEvent("pairing-adoption-failed"));
  EXPECT_TRUE(engine->peerConnections().empty());
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().remoteAccessEnabled);
  EXPECT_TRUE(state().error.has_value());
}

TEST_F(PairingTest, PollAnswersAndTheirTexts) {
  struct Case {
    HttpAnswer answer;
    std::optional<std::string> error;
    bool hosting;
  };
  const Case cases[] = {
      // A refusal other than a vanished pairing keeps the poll running.
      {{500, R"({"error": "busy"})"}, std::nullopt, true},
      // A standby lease that vanished gives a fresh standby room silently.
      {{404, R"({"error": "gone", "code": "pairing_not_found"})"}, std::nullopt, false},
      // A malformed answer stops hosting with remote access off.
      {{200, R"({"pairingId": 7})"}, std::string("fail"), false},
  };
  for (const auto& c : cases) {
    // Each case gets its own rig, so the state and request counts of one cannot affect the next.
    HostingRig rig;
    rig.answers[kPairing] = {c.answer};
    rig.startAndSettle();
    EXPECT_EQ(rig.controller->hasSession(), c.hosting);
    // Only the presence of a text is compared; the word "fail" in the table is never matched
    // against the real one.
    EXPECT_EQ(rig.state().error.has_value(), c.error.has_value());
    if (c.error) EXPECT_FALSE(rig.state().remoteAccessEnabled);
  }
}

TEST_F(PairingTest, AnExpiredStandbyLeaseRecoversIntoAFreshRoomWithoutText) {
  // The first answer ends the standby at once, so there is no session until the recovery runs a
  // second later. The second answer then keeps the new room waiting, which makes two room requests
  // in all.
  answers[kPairing] = {{200, leaseStatus("expired")}, {200, leaseStatus("waiting-for-phone")}};
  startAndSettle();
  EXPECT_FALSE(controller->hasSession());
  EXPECT_FALSE(state().error.has_value());
  advance(1s);
  EXPECT_EQ(countRequests("POST /v1/rooms"), 2u);
  EXPECT_TRUE(state().inAccountStandby);
}

}  // namespace
}  // namespace orvane::host
