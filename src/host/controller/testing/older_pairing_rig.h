// A controller whose phone is paired in the older session model: the
// standby lease confirmed and then refused as a paired room, so that the
// user's start falls back to a normal room whose pending pairing the user
// approves. The control plane's rotation requests answer as a server would.
#pragma once

#include <string>

#include "core/json.h"
#include "host/controller/testing/hosting_rig.h"

namespace orvane::host::testing {

struct OlderPairingRig : HostingRig {
  static constexpr const char* kOlderPairing = "GET /v1/pairings/pair-2";
  static constexpr const char* kConfirm = "POST /v1/pairings/pair-2/confirm";
  static constexpr const char* kPrepare = "POST /v1/pairings/pair-2/credential-rotation/prepare";
  static constexpr const char* kCommit = "POST /v1/pairings/pair-2/credential-rotation/commit";
  static constexpr const char* kRevoke = "DELETE /v1/pairings/pair-2";

  OlderPairingRig() {
    answers["GET /v1/pairings/pair-1"] = {{200, standbyLeaseJson("waiting-for-phone")}, {200, standbyLeaseJson("confirmed")}};
    answers["POST /v1/sessions/sess-1/turn-credentials"] = {{200, fullAccessTurnCredentialsJson()}};
    answers["POST /v1/sessions/sess-2/turn-credentials"] = {{200, fullAccessTurnCredentialsJson()}};
    answers["POST /v1/pairings/pair-1/rooms"] = {{403, R"({"error": "revoked", "code": "revoked"})"}};
    answers["POST /v1/rooms"] = {{200, standbyRoomJson()}, {200, olderRoomJson()}};
    answers[kOlderPairing] = {{200, olderStatus("pending-confirmation")}};
    answers[kConfirm] = {{200, olderStatus("confirmed")}};
    answers[kRevoke] = {{200, olderStatus("revoked")}};
    responders[kPrepare] = [](const platform::HttpRequest& request) {
      const auto body = parseJson(request.body).asMap();
      return HttpAnswer{200, R"({"rotationId": ")" + body.get("rotationId").asString() +
                                 R"(", "expiresAtMs": 4102444800000})"};
    };
    answers[kCommit] = {{200, olderStatus("confirmed", 1700000000000)}};
  }

  // The normal room of the older model with its pairing waiting for a phone.
  static std::string olderRoomJson() {
    return R"({"sessionId": "sess-2", "roomId": "room-2", "pairingCode": "WXYZ-9876",
        "webSocketUrl": "wss://signal.example.test/v1/rooms/room-2", "accessToken": "ticket-token-2",
        "expiresAtMs": 4102444800000, "webSocketAuth": "headers-v1", "iceServers": [],
        "pairing": {"pairingId": "pair-2", "accessToken": "older-token", "role": "host",
                    "phase": "waiting-for-phone", "roomId": "room-2", "expiresAtMs": 4102444800000}})";
  }

  static std::string olderStatus(const std::string& phase, std::int64_t rotatedAtMs = 0) {
    return R"({"pairingId": "pair-2", "role": "host", "phase": ")" + phase +
           R"(", "peerDeviceId": "phone-9", "peerDeviceName": "Pixel", "identityRequired": false,
           "roomId": "room-2", "credentialRotatedAtMs": )" +
           std::to_string(rotatedAtMs) + R"(, "expiresAtMs": 4102444800000})";
  }

  std::optional<std::string> stored(const char* key) const { return store->peek(kHostKeychainService, key); }

  // Runs up to the normal room whose pending pairing waits for approval.
  // With initializeFirst false the controller was initialised already.
  void reachPendingOlderPairing(bool initializeFirst = true) {
    if (initializeFirst) initialize();
    auto standby = controller->startHosting();
    pump();
    ASSERT_TRUE(standby.isDone());
    ASSERT_TRUE(state().inAccountStandby);
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(state().pairing.has_value());
    loop.resultOf(controller->stopHosting(false));
    auto start = controller->startHosting();
    pump();
    ASSERT_TRUE(start.isDone());
    ASSERT_TRUE(controller->hasSession());
    advance(std::chrono::seconds(1));
    ASSERT_TRUE(state().pendingPairing.has_value());
    ASSERT_EQ(state().pendingPairing->pairingId(), "pair-2");
    ASSERT_EQ(state().pendingPairing->phase(), session::PairingPhase::pendingConfirmation);
  }

  // The user approves the pending pairing.
  void approve() {
    auto confirm = controller->confirmPendingPairing();
    pump();
    ASSERT_TRUE(confirm.isDone());
  }
};

}  // namespace orvane::host::testing
