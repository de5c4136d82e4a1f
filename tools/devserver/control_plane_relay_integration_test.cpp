// The devserver's control plane and relay driven by the host's own clients
// (ControlPlaneClient, WebSocketSignalingTransport) and by a phone speaking
// the devserver's phone-side API: standby room, pairing by link, signaling,
// lease confirmation, TURN credentials, rotation, paired room and the close
// codes that end a host's access.
#include <gtest/gtest.h>

#include "account_api/account_api_client.h"
#include "core/base64.h"
#include "core/json.h"
#include "platform/testing/asio_test_support.h"
#include "platform/crypto.h"
#include "platform/http_client.h"
#include "platform/websocket_client.h"
#include "protocol/protocol_envelope.h"
#include "session/control_plane/control_plane_client.h"
#include "session/control_plane/control_plane_exception.h"
#include "session/transport/platform_signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"
#include "testing/devserver_fixture.h"

namespace orvane::devserver {
namespace {

using platform::testing::runUntilTrue;
using protocol::ProtocolEnvelope;
using protocol::SignalType;
using session::ControlPlaneClient;
using session::ControlPlaneException;
using session::PairingPhase;
using session::WebSocketSignalingTransport;

const std::string kHostId = "host-mac-0001";
const std::string kPhoneId = "phone-0001";

// One signaling party and what it received.
struct Party {
  std::shared_ptr<WebSocketSignalingTransport> transport;
  std::vector<ProtocolEnvelope> received;
  // Closes are kept apart from messages, so that a test can wait for a close code whatever was
  // received before it.
  std::vector<session::SignalingCloseEvent> closes;
  std::vector<StreamSubscription> subscriptions;
};

// Brings up a signed-in host whose device is registered and open to remote access, the state
// createRoom demands. The phone only has a key pair here; the server learns of it when it joins.
class DevServerControlPlaneTest : public testing::DevServerFixture {
 protected:
  void SetUp() override {
    host = newIdentity();
    phone = newIdentity();
    const auto session = signIn("host@example.com", host);
    accessToken = session.accessToken;
    // The token is read from the fixture at each call, so the client uses whatever accessToken
    // holds by then.
    accounts = account_api::AccountApiClient::create(origin(), [this](bool) { return makeReadyFuture(accessToken); });
    // Registration comes before the switch for remote access, which acts on the registered device.
    // Without the first, createRoom would answer device_unknown, without the second
    // remote_access_disabled.
    loop.runUntilComplete(accounts->registerDevice(kHostId, "Test Mac", host));
    loop.runUntilComplete(accounts->setHostRemoteAccess(true, false, kHostId, host));
    controlPlane = ControlPlaneClient::create(
        origin(), [this] { return makeReadyFuture(accessToken); }, host, origin());
  }
  void TearDown() override {
    // A test connects only the parties it needs, so those without a transport are skipped. The
    // sockets close while the loop can still be run for them.
    for (auto* party : {&hostParty, &phoneParty, &pairedHostParty}) {
      if (party->transport) loop.runUntilComplete(party->transport->close());
    }
    controlPlane->close();
    accounts->close();
    http->close();
  }

  // The listeners hold a reference to the party, which must therefore stay in place while its
  // transport lives; the tests pass the fixture's own members.
  void connect(Party& party, const std::string& url, session::HeaderFields headers) {
    auto connector = std::make_shared<session::PlatformSignalingSocketConnector>(
        std::make_shared<platform::BeastWebSocketConnector>());
    party.transport = WebSocketSignalingTransport::create(url, std::move(headers), connector);
    // Both listeners are attached before connect(), so nothing that arrives right after the
    // handshake is missed.
    party.subscriptions.push_back(party.transport->messages().listen(
        [&party](const ProtocolEnvelope& envelope) { party.received.push_back(envelope); }));
    party.subscriptions.push_back(party.transport->closeEvents().listen(
        [&party](const session::SignalingCloseEvent& event) { party.closes.push_back(event); }));
    loop.runUntilComplete(party.transport->connect());
  }

  // A phone-side request, signed by the phone and naming it.
  std::pair<int, ValueMap> phoneRequest(const std::string& method, const std::string& path, const ValueMap& body,
                                        std::optional<std::string> bearer = std::nullopt) {
    const std::string text = toJson(Value(body));
    const auto signature = loop.runUntilComplete(phone.signHttpRequest(text, method, path));
    platform::HttpRequest request{method, origin() + path, {}, method == "GET" ? "" : text};
    // A GET goes out without a body, so its signature has to cover the empty string and the body
    // argument is not sent. For other methods the signed text is the very string sent; serialising
    // the map a second time would risk a mismatch.
    if (method == "GET") {
      const auto unsignedBody = loop.runUntilComplete(phone.signHttpRequest("", method, path));
      for (auto& [name, value] : unsignedBody.headers()) request.headers.push_back({name, value});
    } else {
      for (auto& [name, value] : signature.headers()) request.headers.push_back({name, value});
    }
    request.headers.push_back({"x-pellidor-device", kPhoneId});
    if (bearer) request.headers.push_back({"authorization", "Bearer " + *bearer});
    const auto response = loop.runUntilComplete(http->send(request));
    // Reads at most 64 KiB and expects a JSON object. Refusals are parsed the same way, so callers
    // can check both the status and the "code" field.
    const Bytes bytes = loop.runUntilComplete(response->readBody(65536));
    return {response->statusCode(), parseJson(std::string(bytes.begin(), bytes.end())).asMap()};
  }

  // The recipient enters the signing beside the envelope, so a caller must name the party the
  // message is meant for and not just its sender.
  ProtocolEnvelope signedEnvelope(const session::DeviceIdentity& sender, const std::string& senderId,
                                  const std::string& recipientId, const std::string& sessionId, SignalType type,
                                  ValueMap payload) {
    const auto envelope = ProtocolEnvelope::create(sessionId, senderId, type, std::move(payload));
    return loop.runUntilComplete(sender.signEnvelope(envelope, recipientId));
  }

  template <typename T>
  ControlPlaneException controlPlaneFailure(Future<T> future) {
    return failureOf(std::move(future), ControlPlaneException(0, "none", std::nullopt, std::nullopt));
  }

  session::DeviceIdentity host = newIdentity();
  session::DeviceIdentity phone = newIdentity();
  std::string accessToken;
  std::shared_ptr<account_api::AccountApiClient> accounts;
  std::shared_ptr<ControlPlaneClient> controlPlane;
  std::shared_ptr<platform::BeastHttpClient> http = platform::BeastHttpClient::create();
  Party hostParty;
  Party phoneParty;
  // The paired room gets a party of its own, since hostParty still has to record how the standby
  // room's socket was closed.
  Party pairedHostParty;
};

// One continuous story in which each step needs the state left by the one before. The received
// lists are never cleared, so their indices run on: the host gets peerJoined, ping and the
// room_locked error, the phone gets hello, the signature error and finally the offer.
TEST_F(DevServerControlPlaneTest, StandbyPairingSignalingLeaseRotationAndPairedRoom) {
  // The standby room waits, locked, for a phone.
  const auto standby = loop.runUntilComplete(controlPlane->createRoom(kHostId, "Test Mac"));
  EXPECT_EQ(standby.accessMode(), session::RoomAccessMode::locked);
  ASSERT_TRUE(standby.pairing().has_value());
  EXPECT_EQ(standby.pairing()->phase(), PairingPhase::waitingForPhone);
  // Kept as the ticket gave it, with the first pairing token; later steps derive the confirmed and
  // the rotated credential from this copy.
  const auto standbyPairing = *standby.pairing();
  {
    // The codes are filled in from the server's side, so they are read under the fixture's mutex.
    // Exactly one entry is expected: one room was created.
    std::lock_guard lock(mutex);
    EXPECT_EQ(pairingCodes, std::vector<std::string>{"Test Mac " + standby.pairingCode() + " " + host.publicKey()});
  }
  // Without a TURN server, the devserver's own STUN server.
  ASSERT_EQ(standby.iceServers().size(), 1u);
  ASSERT_EQ(standby.iceServers()[0].urls().size(), 1u);
  // Only the scheme and host are compared, as the test does not fix the STUN port.
  EXPECT_TRUE(standby.iceServers()[0].urls()[0].starts_with("stun:127.0.0.1:")) << standby.iceServers()[0].urls()[0];
  // The host connects before the phone does, so that it is there to hear peerJoined.
  connect(hostParty, standby.socketUri(), standby.socketHeaders(kHostId));

  // The phone joins with the link the host shows.
  const std::string link = "pellidor://pair?code=" + standby.pairingCode() + "&server=" + origin() +
                           "&version=1&hostKey=" + host.publicKey();
  const auto [joinStatus, joined] = phoneRequest(
      "POST", "/v1/phone/join",
      ValueMap{{"deviceId", kPhoneId}, {"deviceName", "Test Phone"}, {"devicePublicKey", phone.publicKey()},
               {"link", link}});
  ASSERT_EQ(joinStatus, 201) << toJson(Value(joined));
  // This is the phone's bearer for its own endpoints and serves for the confirmation below. The
  // room's socketToken is a separate value that opens the socket.
  const std::string phonePairingToken = joined.get("accessToken").asString();
  const ValueMap& room = joined.get("room").asMap();
  // The phone enters the session the host already waits in; joining does not open a second room.
  EXPECT_EQ(room.get("sessionId"), Value(standby.sessionId()));

  // The host's poll sees the phone and both sides compute the same code.
  const auto pending = loop.runUntilComplete(controlPlane->getPairing(kHostId, standbyPairing));
  EXPECT_EQ(pending.phase(), PairingPhase::pendingConfirmation);
  EXPECT_EQ(pending.peerPublicKey(), phone.publicKey());
  const auto hostCode = loop.runUntilComplete(
      session::DeviceIdentity::pairingSafetyCode(phone.publicKey(), host.publicKey(), standbyPairing.pairingId()));
  EXPECT_EQ(hostCode.size(), 19u);

  // Signaling: the host hears that the phone joined, then signed envelopes
  // pass both ways and an unsigned one is refused with a reason.
  connect(phoneParty, room.get("webSocketUrl").asString(),
          {{"authorization", "Bearer " + room.get("socketToken").asString()},
           {"x-pellidor-role", "client"},
           {"x-pellidor-device", kPhoneId}});
  // Signaling arrives while the loop runs, so each check first runs the loop until the expected
  // number of messages is there.
  runUntilTrue(loop, [&] { return !hostParty.received.empty(); });
  EXPECT_EQ(hostParty.received[0].type(), SignalType::peerJoined);
  EXPECT_EQ(hostParty.received[0].payload().get("deviceId"), Value(kPhoneId));

  loop.runUntilComplete(hostParty.transport->send(signedEnvelope(
      host, kHostId, kPhoneId, standby.sessionId(), SignalType::hello,
      ValueMap{{"role", "host"}, {"endpointInstanceId", "0123456789abcdef"}})));
  runUntilTrue(loop, [&] { return !phoneParty.received.empty(); });
  EXPECT_EQ(phoneParty.received[0].type(), SignalType::hello);

  // Created but never signed. The error goes back to the sender, as the phone's second message
  // after hello.
  loop.runUntilComplete(phoneParty.transport->send(
      ProtocolEnvelope::create(standby.sessionId(), kPhoneId, SignalType::ping, ValueMap{})));
  runUntilTrue(loop, [&] { return phoneParty.received.size() == 2; });
  EXPECT_EQ(phoneParty.received[1].type(), SignalType::error);
  EXPECT_EQ(phoneParty.received[1].payload().get("code"), Value("signature_invalid"));

  loop.runUntilComplete(phoneParty.transport->send(
      signedEnvelope(phone, kPhoneId, kHostId, standby.sessionId(), SignalType::ping, ValueMap{})));
  // The signed ping is the host's second message after peerJoined, which also shows that the
  // unsigned ping was not passed on.
  runUntilTrue(loop, [&] { return hostParty.received.size() == 2; });
  EXPECT_EQ(hostParty.received[1].type(), SignalType::ping);
  EXPECT_EQ(hostParty.received[1].senderDeviceId(), kPhoneId);

  // No peer connection starts in the locked standby room.
  const ValueMap offer{{"sdp", "v=0"}, {"descriptionType", "offer"}};
  // The signature is in order here, so the refusal comes from the room being locked. It returns to
  // the host as its third message.
  loop.runUntilComplete(hostParty.transport->send(
      signedEnvelope(host, kHostId, kPhoneId, standby.sessionId(), SignalType::offer, offer)));
  runUntilTrue(loop, [&] { return hostParty.received.size() == 3; });
  EXPECT_EQ(hostParty.received[2].payload().get("code"), Value("room_locked"));

  // The phone confirms the lease; the host adopts it and its session now
  // grants full access.
  const auto [confirmStatus, confirmed] = phoneRequest(
      "POST", "/v1/phone/pairings/" + standbyPairing.pairingId() + "/confirm", ValueMap{}, phonePairingToken);
  ASSERT_EQ(confirmStatus, 200) << toJson(Value(confirmed));
  const auto status = loop.runUntilComplete(controlPlane->getPairing(kHostId, standbyPairing));
  ASSERT_EQ(status.phase(), PairingPhase::confirmed);
  // The host takes the lease over in two steps: the polled status turns the pairing into a
  // confirmed credential, and the ticket then takes that credential in. Refreshing with this
  // ticket reports full access.
  const auto credential = standbyPairing.withStatus(status);
  const auto leased = standby.withAccountLease(credential);
  const auto credentials = loop.runUntilComplete(controlPlane->refreshSessionCredentials(kHostId, leased));
  EXPECT_EQ(credentials.accessMode(), session::RoomAccessMode::fullAccess);
  // The same payload that was refused before now passes. Being the phone's third message, it also
  // shows that the refused offer never arrived.
  loop.runUntilComplete(hostParty.transport->send(
      signedEnvelope(host, kHostId, kPhoneId, standby.sessionId(), SignalType::offer, offer)));
  runUntilTrue(loop, [&] { return phoneParty.received.size() == 3; });
  EXPECT_EQ(phoneParty.received[2].type(), SignalType::offer);

  // Rotation: prepared with the current token, committed with the next.
  const std::string rotationId = base64UrlEncode(platform::secureRandomBytes(16));
  // The 32 random bytes become 43 characters of base64url, and the 16 bytes of the rotation id
  // become 22, the lengths the server's patterns accept.
  const std::string nextToken = base64UrlEncode(platform::secureRandomBytes(32));
  // The hash covers the token's text and not its 32 raw bytes, since the server digests the bearer
  // string as it arrives.
  const std::string nextHash = base64UrlEncode(platform::sha256(platform::bytesOf(nextToken)));
  const auto prepared = loop.runUntilComplete(
      controlPlane->preparePairingCredentialRotation({kHostId, credential, rotationId, nextHash}));
  EXPECT_EQ(prepared.rotationId(), rotationId);
  // The commit has to carry the next token as its bearer. With the old one the server would answer
  // pairing_token_invalid and leave the rotation pending.
  const auto rotated = credential.withAccessToken(nextToken);
  const auto committed =
      loop.runUntilComplete(controlPlane->commitPairingCredentialRotation({kHostId, rotated, rotationId}));
  EXPECT_GT(committed.credentialRotatedAtMs(), 0);
  // The old credential fails right after the commit, because the server keeps a single current
  // digest and the commit has replaced it.
  EXPECT_EQ(controlPlaneFailure(controlPlane->getPairing(kHostId, credential)).code(), "pairing_token_invalid");
  // A commit repeated after its answer was lost succeeds again.
  loop.runUntilComplete(controlPlane->commitPairingCredentialRotation({kHostId, rotated, rotationId}));

  // A paired room replaces the standby room, whose host socket is told so.
  const auto paired = loop.runUntilComplete(
      controlPlane->createPairedRoom(kHostId, "Test Mac", rotated.withStatus(committed)));
  // The pairing is confirmed already, so this room starts with full access and needs no second
  // confirmation by the phone.
  EXPECT_EQ(paired.accessMode(), session::RoomAccessMode::fullAccess);
  EXPECT_TRUE(paired.identityRequired());
  EXPECT_EQ(paired.peerPublicKey(), phone.publicKey());
  runUntilTrue(loop, [&] { return !hostParty.closes.empty(); });
  // The code the server sends as kCloseAccountSessionReplaced. The standby room ends because it
  // has the same host, although the paired room was opened through the pairing.
  EXPECT_EQ(hostParty.closes[0].closeCode, 4007);

  // Signing out the host ends its paired room's socket with "account session ended".
  connect(pairedHostParty, paired.socketUri(), paired.socketHeaders(kHostId));
  // Signing out must reach a socket that is already open, so the test waits for the close and does
  // not make a new request.
  loop.runUntilComplete(accounts->signOutCurrentDevice(kHostId, host));
  runUntilTrue(loop, [&] { return !pairedHostParty.closes.empty(); });
  EXPECT_EQ(pairedHostParty.closes[0].closeCode, 4006);
}

// Each refusal changes one thing in an otherwise valid request, so that the expected code can only
// come from the check it is meant for.
TEST_F(DevServerControlPlaneTest, RefusalsOfRoomsPairingsAndSockets) {
  const auto standby = loop.runUntilComplete(controlPlane->createRoom(kHostId, "Test Mac"));
  const auto pairing = *standby.pairing();

  // Wrong bearer, another device's key, an unknown pairing.
  EXPECT_EQ(controlPlaneFailure(controlPlane->getPairing(kHostId, pairing.withAccessToken("forged"))).code(),
            "pairing_token_invalid");
  // Has the host's account token but signs with the phone's key. A valid account session alone
  // must therefore not be enough to act as the host's device.
  auto stranger = ControlPlaneClient::create(
      origin(), [this] { return makeReadyFuture(accessToken); }, phone, origin());
  EXPECT_EQ(controlPlaneFailure(stranger->getPairing(kHostId, pairing)).code(), "device_unknown");
  EXPECT_EQ(controlPlaneFailure(stranger->createRoom(kHostId, "Test Mac")).code(), "device_unknown");
  stranger->close();
  // No phone has joined, so the pairing still waits: its token is right, but its phase is not
  // confirmed.
  EXPECT_EQ(controlPlaneFailure(controlPlane->createPairedRoom(kHostId, "Test Mac", pairing)).code(),
            "pairing_not_confirmed");
  // Names the real session and room and differs in its access token, so the server finds the room
  // and refuses because the token's digest does not match.
  const auto forgedTicket = session::RoomTicket::fromJson(ValueMap{{"sessionId", standby.sessionId()},
                                                                   {"roomId", standby.roomId()},
                                                                   {"pairingCode", standby.pairingCode()},
                                                                   {"webSocketUrl", standby.webSocketUrl()},
                                                                   {"accessToken", "forged"},
                                                                   {"expiresAtMs", standby.expiresAtMs()},
                                                                   {"iceServers", ValueList{}},
                                                                   {"webSocketAuth", "headers-v1"}});
  EXPECT_EQ(controlPlaneFailure(controlPlane->refreshSessionCredentials(kHostId, forgedTicket)).code(),
            "ticket_invalid");

  // A phone with a wrong code, and a socket with a wrong ticket.
  const auto [status, answer] = phoneRequest(
      "POST", "/v1/phone/join",
      ValueMap{{"deviceId", kPhoneId}, {"deviceName", "Test Phone"}, {"devicePublicKey", phone.publicKey()},
               {"code", "NOPE2345"}});
  // The join is well formed and signed, so the 404 is about the code alone.
  EXPECT_EQ(status, 404);
  EXPECT_EQ(answer.get("code"), Value("pairing_not_found"));
  auto connector = std::make_shared<session::PlatformSignalingSocketConnector>(
      std::make_shared<platform::BeastWebSocketConnector>());
  // Address, role and device are those of the real host; only the bearer is wrong, and the
  // handshake itself must fail.
  auto forged = WebSocketSignalingTransport::create(
      standby.socketUri(), {{"authorization", "Bearer forged"}, {"x-pellidor-role", "host"}, {"x-pellidor-device", kHostId}},
      connector);
  const auto refused = platform::testing::runUntilFailed(loop, forged->connect());
  EXPECT_TRUE(refused);
  // The transport is closed even though it never connected, since TearDown only knows the
  // fixture's own parties.
  loop.runUntilComplete(forged->close());

  // Switching remote access off ends the standby socket with "access ended".
  connect(hostParty, standby.socketUri(), standby.socketHeaders(kHostId));
  // The socket is connected before the switch goes off, so this covers a room in use; the last
  // check covers new rooms.
  loop.runUntilComplete(accounts->setHostRemoteAccess(false, false, kHostId, host));
  runUntilTrue(loop, [&] { return !hostParty.closes.empty(); });
  EXPECT_EQ(hostParty.closes[0].closeCode, 4008);
  // Account, key and trust still hold, so the request gets as far as the remoteEnabled check and
  // is refused there.
  EXPECT_EQ(controlPlaneFailure(controlPlane->createRoom(kHostId, "Test Mac")).code(), "remote_access_disabled");
}

// A phone that joins has a millisecond to confirm: its join has expired by
// the time anyone reads the pairing.
class DevServerJoinLeaseTest : public DevServerControlPlaneTest {
 protected:
  void SetUp() override {
    // The server is started with the short lifetime before the base SetUp signs in and registers
    // against it.
    start(":memory:", 0, std::nullopt,
          [](DevServerOptions& options) { options.unconfirmedJoinLifetime = std::chrono::milliseconds(1); });
    DevServerControlPlaneTest::SetUp();
  }
};

TEST_F(DevServerJoinLeaseTest, AnUnconfirmedJoinExpiresWithoutMovingTheLeaseBack) {
  const auto standby = loop.runUntilComplete(controlPlane->createRoom(kHostId, "Test Mac"));
  const auto pairing = *standby.pairing();
  // Joins by bare code and not by link. The same map is sent again at the end, so the second
  // answer differs only because the lease has expired.
  const ValueMap join{{"deviceId", kPhoneId}, {"deviceName", "Test Phone"}, {"devicePublicKey", phone.publicKey()},
                      {"code", standby.pairingCode()}};
  const auto [joinStatus, joined] = phoneRequest("POST", "/v1/phone/join", join);
  ASSERT_EQ(joinStatus, 201) << toJson(Value(joined));
  // The join as the host's poll would have seen it, had it come in time.
  const auto seenJoined = pairing.withStatus(session::PairingStatus::fromJson(joined.get("pairing").asMap()));
  EXPECT_EQ(seenJoined.phase(), PairingPhase::pendingConfirmation);

  // The host's poll sees the lease expired, as a status that follows the
  // one it saw before: the host then opens a fresh standby room.
  std::optional<session::PairingStatus> status;
  // The first poll will usually see the expiry already. The limit of 30 seconds keeps a server
  // that never expires the join from hanging the test; the assertion after the loop then fails.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    status = loop.runUntilComplete(controlPlane->getPairing(kHostId, pairing));
  } while (status->phase() != PairingPhase::expired && std::chrono::steady_clock::now() < giveUp);
  ASSERT_EQ(status->phase(), PairingPhase::expired);
  EXPECT_EQ(status->accessMode(), session::RoomAccessMode::locked);
  // Applied to the joined state and not to the original pairing, since that is the later state
  // which an expired status could fall behind.
  EXPECT_NO_THROW(seenJoined.withStatus(*status));

  // Neither that phone nor another can take the lease any more.
  const auto [confirmStatus, confirmed] = phoneRequest(
      "POST", "/v1/phone/pairings/" + pairing.pairingId() + "/confirm", ValueMap{}, joined.get("accessToken").asString());
  // Confirming conflicts with the pairing's phase and gets 409, while joining again gets 410
  // below. Both carry the code "expired", so a client can go by the code alone.
  EXPECT_EQ(confirmStatus, 409);
  EXPECT_EQ(confirmed.get("code"), Value("expired"));
  const auto [rejoinStatus, rejoined] = phoneRequest("POST", "/v1/phone/join", join);
  EXPECT_EQ(rejoinStatus, 410);
  EXPECT_EQ(rejoined.get("code"), Value("expired"));
}

const TurnSettings kTurn{"turn:127.0.0.1:3478", "shared-secret"};

// Fixed input and a result computed independently, so a change to the username's format or to the
// digest shows up here without a running server.
TEST(TurnCredentialTest, MatchesWhatATurnServerWithTheSecretComputes) {
  // openssl dgst -sha1 -hmac shared-secret -binary <<< "1700000000:host-mac-0001" (no newline) | base64
  const ValueMap server = turnServer(kTurn, kHostId, 1'700'000'000'999);
  // The expiry is given in milliseconds and cut to whole seconds: 1,700,000,000,999 / 1000 gives
  // 1700000000, where rounding would give 1700000001.
  EXPECT_EQ(server.get("username"), Value("1700000000:host-mac-0001"));
  EXPECT_EQ(server.get("credential"), Value("0qaQ9Kj1JCz2X32s47nqqOjodpI="));
}

class DevServerTurnTest : public DevServerControlPlaneTest {
 protected:
  void SetUp() override {
    // The TURN settings are part of the server's start, so this too comes before the base SetUp,
    // which already talks to the server.
    start(":memory:", 0, kTurn);
    DevServerControlPlaneTest::SetUp();
  }
};

TEST_F(DevServerTurnTest, TicketsAndRenewalsCarryTurnCredentials) {
  const auto ticket = loop.runUntilComplete(controlPlane->createRoom(kHostId, "Test Mac"));
  // Still a single entry: with TURN configured, its server stands in place of the devserver's own
  // STUN entry.
  ASSERT_EQ(ticket.iceServers().size(), 1u);
  const auto& turn = ticket.iceServers()[0];
  EXPECT_EQ(turn.urls(), std::vector<std::string>{"turn:127.0.0.1:3478"});
  ASSERT_TRUE(ticket.turnExpiresAtMs().has_value());
  // The username is rebuilt from the ticket's own expiry, so the check holds whatever the clock
  // says and ties the two fields together.
  EXPECT_EQ(*turn.username(), std::to_string(*ticket.turnExpiresAtMs() / 1000) + ":" + kHostId);
  // 20 bytes make seven groups of up to three, and each group becomes four characters: 7 * 4 = 28,
  // padding included.
  EXPECT_EQ(turn.credential()->size(), 28u);  // base64 of a 20-byte HMAC-SHA1
  // Renewed straight from the locked standby room, so a host can keep its credentials fresh before
  // a phone has joined.
  const auto renewed = loop.runUntilComplete(controlPlane->refreshSessionCredentials(kHostId, ticket));
  EXPECT_TRUE(renewed.turnExpiresAtMs().has_value());
  EXPECT_EQ(renewed.iceServers().size(), 1u);
}

}  // namespace
}  // namespace orvane::devserver
