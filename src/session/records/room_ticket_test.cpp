/*
 * Exercises ticket parsing, the clock estimate, the address rules and both lease bindings against
 * small JSON fixtures. Each test starts from a valid ticket and alters one or a few fields through
 * with and without, so a failure points at the changed field. Refusals are mostly checked by
 * exception type and message together, because several rules throw the same type. Time comes from
 * the fixture's fake loop and moves when a test advances it.
 */
#include "session/records/room_ticket.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "session/testing/session_test_support.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using testing::jsonObject;
using testing::messageOf;
using testing::with;
using testing::without;

// The baseline is valid as it stands: the server clock of 1000000 lies below the expiry of
// 2000000. It names no session model, access mode or lease revision, which lets the defaults show.
ValueMap ticketJson() {
  return jsonObject(R"({"sessionId": "sess-1", "roomId": "room-1", "pairingCode": "ABCD-1234",
      "webSocketUrl": "wss://signal.example.org/v1/rooms/room-1", "accessToken": "ticket-token",
      "expiresAtMs": 2000000, "serverNowMs": 1000000, "webSocketAuth": "headers-v1",
      "iceServers": [{"urls": ["turn:turn.example.org"], "username": "u", "credential": "c"}],
      "turnExpiresAtMs": 1500000})");
}

// The account standby room: account-v1 with a standby pairing lease.
ValueMap standbyTicketJson() {
  auto json = with(ticketJson(), "sessionModel", "account-v1");
  json = with(json, "accessMode", "locked");
  // The pairing names a different room and has no session id, access mode or revision of its own,
  // so whatever the parsed pairing reports for these must have come from the ticket.
  json.set("pairing", jsonObject(R"({"pairingId": "pair-1", "accessToken": "pair-token",
      "role": "host", "phase": "waiting-for-phone", "roomId": "another-room",
      "expiresAtMs": 2000000})"));
  return json;
}

// Pairing, room and session ids match the standby ticket, so the lease binds. Its access mode and
// its expiry of 3000000 differ from the ticket's locked and 2000000, which makes the replacement
// visible.
PairingCredential confirmedLease(std::int64_t leaseRevision = 1) {
  return PairingCredential::fromJson(jsonObject(
      R"({"pairingId": "pair-1", "accessToken": "pair-token", "role": "host",
          "phase": "confirmed", "peerDeviceId": "phone-7", "localPublicKey": "LOCAL",
          "peerPublicKey": "PEER", "identityRequired": true, "sessionModel": "account-v1",
          "leaseRevision": )" +
      std::to_string(leaseRevision) +
      R"(, "controllerGeneration": 1, "roomId": "room-1", "sessionId": "sess-1",
          "accessMode": "full-access", "expiresAtMs": 3000000})"));
}

class RoomTicketTest : public ::testing::Test {
 protected:
  // Parsing a ticket reads Loop::current(), so the loop has to exist before a test body calls
  // fromJson.
  FakeLoop loop;
};

TEST_F(RoomTicketTest, ReadsATicketWithDefaults) {
  const auto ticket = RoomTicket::fromJson(ticketJson());
  EXPECT_EQ(ticket.sessionId(), "sess-1");
  EXPECT_EQ(ticket.pairingCode(), "ABCD-1234");
  EXPECT_EQ(ticket.accessMode(), RoomAccessMode::fullAccess);
  EXPECT_EQ(ticket.sessionModel(), SessionModel::legacyV1);
  // With no revision on the ticket and no pairing to fall back on, the value is 0.
  EXPECT_EQ(ticket.leaseRevision(), 0);
  EXPECT_FALSE(ticket.identityRequired());
  EXPECT_FALSE(ticket.pairing().has_value());
  EXPECT_EQ(ticket.iceServers().size(), 1u);
  EXPECT_EQ(ticket.turnExpiresAtMs(), 1500000);
  EXPECT_EQ(ticket.socketUri(), "wss://signal.example.org/v1/rooms/room-1");
  const HeaderFields expected{{"authorization", "Bearer ticket-token"},
                              {"x-pellidor-role", "host"},
                              {"x-pellidor-device", "mac-1"}};
  EXPECT_EQ(ticket.socketHeaders("mac-1"), expected);
}

TEST_F(RoomTicketTest, EstimatesTheServerClockFromTheReceiptStopwatch) {
  const auto ticket = RoomTicket::fromJson(ticketJson());
  loop.advance(2500ms);
  // 1000000 at receipt plus 2500 ms elapsed gives 1002500.
  EXPECT_EQ(ticket.estimatedServerNowMs(), 1002500);
  // The refresh brings a new expiry but no server clock, so the estimate must go on from the first
  // receipt: 2500 + 500 ms makes 1003000. Restarting the stopwatch in the copy would give 1000500.
  const auto refreshed = ticket.withSessionCredentials(SessionCredentials(5000000, {}));
  loop.advance(500ms);
  EXPECT_EQ(refreshed.estimatedServerNowMs(), 1003000) << "the copy keeps the stopwatch";
  EXPECT_FALSE(RoomTicket::fromJson(without(ticketJson(), "serverNowMs")).estimatedServerNowMs());
}

TEST_F(RoomTicketTest, RefusesBrokenTickets) {
  // These are the two edges of the permitted range: a clock equal to the expiry is already too
  // late, and 0 is below the minimum of 1.
  const struct {
    ValueMap json;
    const char* message;
  } formatCases[] = {
      {with(ticketJson(), "serverNowMs", 2000000), "Room ticket has an invalid server deadline"},
      {with(ticketJson(), "serverNowMs", 0), "Room ticket has an invalid server deadline"},
  };
  for (const auto& c : formatCases) {
    EXPECT_EQ(messageOf<FormatException>([&] { RoomTicket::fromJson(c.json); }), c.message);
  }
  // A missing authentication mode is refused like an unknown one, with no default. Access modes
  // are matched by exact case, so LOCKED fails where locked passes.
  const struct {
    ValueMap json;
    const char* message;
  } protocolCases[] = {
      {without(ticketJson(), "webSocketAuth"), "Unsupported WebSocket authentication mode"},
      {with(ticketJson(), "webSocketAuth", "query-v1"),
       "Unsupported WebSocket authentication mode"},
      {with(ticketJson(), "accessMode", "LOCKED"), "Unsupported room access mode"},
      {with(ticketJson(), "identityRequired", "yes"), "identityRequired must be a boolean"},
  };
  for (const auto& c : protocolCases) {
    EXPECT_EQ(messageOf<ProtocolFormatException>([&] { RoomTicket::fromJson(c.json); }), c.message);
  }
  // The space in the host breaks URI parsing, and the throw comes from fromJson, before socketUri
  // is ever called.
  EXPECT_THROW(RoomTicket::fromJson(with(ticketJson(), "webSocketUrl", "wss://exa mple.org/")),
               FormatException);
}

TEST_F(RoomTicketTest, SocketUriKeepsCredentialsOffTheAddressAndOffClearTextToRemoteHosts) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"wss://signal.example.org/room", true},
      {"ws://127.0.0.1:8443/room", true},
      {"ws://localhost/room", true},
      {"ws://[::1]:9000/room", true},
      {"ws://signal.example.org/room", false},
      {"ws://10.0.0.2/room", false},
      {"https://signal.example.org/room", false},
      {"wss://user@signal.example.org/room", false},
      {"wss://signal.example.org/room?token=abc", false},
  };
  for (const auto& c : cases) {
    // Parsing succeeds for every row, including the refused ones, because these rules are applied
    // when the address is asked for.
    const auto ticket = RoomTicket::fromJson(with(ticketJson(), "webSocketUrl", c.url));
    if (c.accepted) {
      EXPECT_EQ(ticket.socketUri(), c.url);
    } else {
      EXPECT_THROW(ticket.socketUri(), ProtocolFormatException) << c.url;
    }
  }
  // The table cannot tell which rule threw, so the message is checked here. The token comes second
  // in the query, which shows that all parameters are searched.
  const auto withToken =
      RoomTicket::fromJson(with(ticketJson(), "webSocketUrl", "wss://s.example.org/r?a=1&token=x"));
  EXPECT_EQ(messageOf<ProtocolFormatException>([&] { withToken.socketUri(); }),
            "A header-authenticated WebSocket URL contains a credential");
}

TEST_F(RoomTicketTest, AnAccountTicketOverwritesThePairingsLeaseWithItsOwn) {
  const auto ticket = RoomTicket::fromJson(standbyTicketJson());
  ASSERT_TRUE(ticket.pairing().has_value());
  EXPECT_EQ(ticket.pairing()->roomId(), "room-1");
  EXPECT_EQ(ticket.pairing()->sessionId(), "sess-1");
  EXPECT_EQ(ticket.pairing()->accessMode(), RoomAccessMode::locked);
  EXPECT_EQ(ticket.pairing()->sessionModel(), SessionModel::accountV1);

  // The revision is now set inside the pairing and not on the ticket, so the ticket must take 2
  // from there.
  auto withPairingRevision = standbyTicketJson();
  auto pairing = withPairingRevision.get("pairing").asMap();
  pairing.set("leaseRevision", 2);
  pairing.set("phase", "pending-confirmation");
  withPairingRevision.set("pairing", pairing);
  EXPECT_EQ(RoomTicket::fromJson(withPairingRevision).leaseRevision(), 2);
}

TEST_F(RoomTicketTest, WithAccountLeaseBindsTheStandbyRoomToTheConfirmedLease) {
  const auto standby = RoomTicket::fromJson(standbyTicketJson());
  const auto bound = standby.withAccountLease(confirmedLease());
  EXPECT_EQ(bound.accessMode(), RoomAccessMode::fullAccess);
  EXPECT_EQ(bound.expiresAtMs(), 3000000);
  EXPECT_EQ(bound.peerDeviceId(), "phone-7");
  EXPECT_EQ(bound.peerPublicKey(), "PEER");
  EXPECT_TRUE(bound.identityRequired());
  EXPECT_EQ(bound.leaseRevision(), 1);
  // The socket token and pairing code stay the ticket's own; the lease's pair-token must not
  // replace them.
  EXPECT_EQ(bound.accessToken(), "ticket-token");
  EXPECT_EQ(bound.pairingCode(), "ABCD-1234");

  // One changed field in an otherwise matching lease is enough for refusal.
  auto otherRoom = confirmedLease().toJson();
  otherRoom.set("roomId", "room-9");
  EXPECT_EQ(messageOf<ProtocolFormatException>(
                [&] { standby.withAccountLease(PairingCredential::fromJson(otherRoom)); }),
            "Account lease does not match the standby room");
  // A legacy ticket fails on its session model, and it has no pairing to compare either.
  const auto legacy = RoomTicket::fromJson(ticketJson());
  EXPECT_EQ(messageOf<ProtocolFormatException>([&] { legacy.withAccountLease(confirmedLease()); }),
            "Account lease does not match the standby room");
}

TEST_F(RoomTicketTest, WithAccountLeaseCapabilityCarriesTheStoredPairingWithTheRoomsLease) {
  // The room is at revision 3 and in room-2, while the stored pairing is at 2 and in room-1. The
  // carried pairing must show the room's values but keep its own access token.
  auto pairedJson = with(ticketJson(), "sessionModel", "account-v1");
  pairedJson = with(pairedJson, "leaseRevision", 3);
  pairedJson = with(pairedJson, "roomId", "room-2");
  const auto paired = RoomTicket::fromJson(pairedJson);
  const auto carried = paired.withAccountLeaseCapability(confirmedLease(2));
  ASSERT_TRUE(carried.pairing().has_value());
  EXPECT_EQ(carried.pairing()->leaseRevision(), 3);
  EXPECT_EQ(carried.pairing()->roomId(), "room-2");
  EXPECT_EQ(carried.pairing()->accessMode(), RoomAccessMode::fullAccess);
  EXPECT_EQ(carried.pairing()->accessToken(), "pair-token");

  // A pairing at revision 4 is newer than the room's 3, so the room is out of date for it.
  EXPECT_EQ(messageOf<ProtocolFormatException>(
                [&] { paired.withAccountLeaseCapability(confirmedLease(4)); }),
            "Account room does not match its lease capability");
  // Revision 2 would be accepted, so this refusal comes from the identity comparison, which runs
  // because the ticket requires identity.
  const auto verified = RoomTicket::fromJson(
      with(with(pairedJson, "identityRequired", true), "peerPublicKey", "SOMEONE-ELSE"));
  EXPECT_EQ(messageOf<ProtocolFormatException>(
                [&] { verified.withAccountLeaseCapability(confirmedLease(2)); }),
            "Account room does not match its lease capability");
}

}  // namespace
}  // namespace orvane::session
