// The control plane's records: room tickets, pairing statuses and
// credentials, refreshed session credentials and rotation preparations.
#include "fuzz_async.h"
#include "session/records/pairing_credential_rotation_preparation.h"
#include "session/records/room_ticket.h"

namespace {

using orvane::FormatException;
using orvane::ValueMap;
using orvane::fuzz::require;
using orvane::session::PairingCredential;
using orvane::session::PairingCredentialRotationPreparation;
using orvane::session::PairingStatus;
using orvane::session::RoomTicket;
using orvane::session::SessionCredentials;

// A credential must survive its own writer, as the keychain stores it.
void requireStored(const PairingCredential& credential) {
  require(PairingCredential::fromJson(orvane::fuzz::throughJsonText(orvane::Value(credential.toJson())).asMap()) ==
          credential);
}

void readTicket(const ValueMap& json) {
  std::optional<RoomTicket> ticket;
  try {
    ticket = RoomTicket::fromJson(json);
  } catch (const FormatException&) {
    return;
  }
  if (ticket->pairing()) requireStored(*ticket->pairing());
  // No time passes on the fake loop: the estimate is the server's own clock.
  require(ticket->estimatedServerNowMs() == ticket->serverNowMs());
  try {
    require(ticket->socketUri() == ticket->webSocketUrl());
  } catch (const orvane::ProtocolFormatException&) {
  }
}

void readPairing(const ValueMap& json) {
  std::optional<PairingCredential> credential;
  std::optional<PairingStatus> status;
  try {
    status = PairingStatus::fromJson(json);
    credential = PairingCredential::fromJson(json);
  } catch (const FormatException&) {
    return;
  }
  requireStored(*credential);
  // A status of the very same fields changes nothing in its credential.
  require(credential->withStatus(*status) == *credential);
}

void readSessionCredentials(const ValueMap& json) {
  try {
    SessionCredentials::fromJson(json);
  } catch (const FormatException&) {
  }
}

void readRotationPreparation(const ValueMap& json) {
  try {
    const auto preparation = PairingCredentialRotationPreparation::fromJson(json);
    require(preparation.rotationId().size() == 22 && preparation.expiresAtMs() > 0);
  } catch (const FormatException&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = orvane::fuzz::decodeJson(data, size);
  if (!json || !json->isMap()) {
    return 0;
  }
  // A ticket notes when it was received on the loop's clock.
  orvane::fuzz::FuzzLoop loop;
  readTicket(json->asMap());
  readPairing(json->asMap());
  readSessionCredentials(json->asMap());
  readRotationPreparation(json->asMap());
  return 0;
}
