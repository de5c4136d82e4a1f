// For the targets that read the control plane's answers through its client:
// the first line of the input names the call, and the HTTP client answers
// it with a head and body the target reads from the rest. What a call gives
// back must be what its caller can use; what it refuses, it refuses with a
// typed error.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_async.h"
#include "platform/fake/fake_http_client.h"
#include "session/control_plane/control_plane_client.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::fuzz::control_plane {

using platform::HttpResponseHead;
using session::ControlPlaneClient;
using session::ControlPlaneException;
using session::PairingCredential;
using session::PairingStatus;
using session::RoomTicket;

// 2023-11-14 22:13:20 UTC.
inline constexpr std::int64_t kNowMicros = 1'700'000'000'000'000;

inline const session::DeviceIdentity& identity() {
  static const session::DeviceIdentity identity = [] {
    FakeLoop loop;
    return loop.resultOf(session::DeviceIdentity::fromEncodedPrivateKey("ed25519-v1:" + std::string(43, 'A')));
  }();
  return identity;
}

inline const PairingCredential& pairing() {
  static const PairingCredential pairing = PairingCredential::fromJson(
      parseJson(R"({"pairingId":"pair-1","accessToken":"pair-token","role":"host","phase":"confirmed",)"
                R"("peerDeviceId":"phone-7","localPublicKey":"LOCAL","peerPublicKey":"PEER",)"
                R"("identityRequired":true,"sessionModel":"account-v1","leaseRevision":1,)"
                R"("controllerGeneration":1,"roomId":"room-1","sessionId":"sess-1","accessMode":"full-access",)"
                R"("credentialRotatedAtMs":5,"expiresAtMs":3000000})")
          .asMap());
  return pairing;
}

inline const RoomTicket& ticket() {
  static const RoomTicket ticket = [] {
    FakeLoop loop;
    return RoomTicket::fromJson(
        parseJson(R"({"sessionId":"sess-1","roomId":"room-1","pairingCode":"ABCD-1234",)"
                  R"("webSocketUrl":"wss://signal.example.org/v1/rooms/room-1","accessToken":"ticket-token",)"
                  R"("expiresAtMs":2000000,"serverNowMs":1000000,"webSocketAuth":"headers-v1","iceServers":[],)"
                  R"("turnExpiresAtMs":1500000})")
            .asMap());
  }();
  return ticket;
}

// A credential must survive its own writer, as the keychain stores it.
inline void requireStored(const PairingCredential& credential) {
  require(PairingCredential::fromJson(throughJsonText(Value(credential.toJson())).asMap()) == credential);
}

inline void checkTicket(const RoomTicket& ticket) {
  if (ticket.pairing()) requireStored(*ticket.pairing());
  // No time passes on the fake loop: the estimate is the server's own clock.
  require(ticket.estimatedServerNowMs() == ticket.serverNowMs());
  try {
    require(ticket.socketUri() == ticket.webSocketUrl());
  } catch (const ProtocolFormatException&) {
  }
}

// The caller merges a status into the credential it holds: one that does
// not fit it is refused with a format error, one that fits changes only
// what it reports.
inline void checkStatus(const PairingStatus& status) {
  std::optional<PairingCredential> updated;
  try {
    updated = pairing().withStatus(status);
  } catch (const ProtocolFormatException&) {
    return;
  }
  require(updated->pairingId() == pairing().pairingId() && updated->accessToken() == pairing().accessToken());
  requireStored(*updated);
}

using RefusalCheck = std::function<void(const ControlPlaneException&)>;

// Runs the loop until the call settles: it may fail only as a refusal or a
// malformed answer. A refusal goes to the check.

template <typename T>
bool answered(FakeLoop& loop, const Future<T>& call, const RefusalCheck& checkRefusal) {
  if (succeeded<ControlPlaneException, FormatException>(loop, call)) return true;
  try {
    std::rethrow_exception(call.error());
  } catch (const ControlPlaneException& refusal) {
    checkRefusal(refusal);
  } catch (const FormatException&) {
  }
  return false;
}

using Call = std::function<void(FakeLoop&, ControlPlaneClient&, const RefusalCheck&)>;

inline const std::map<std::string, Call, std::less<>>& calls() {
  static const std::map<std::string, Call, std::less<>> calls{
      {"createRoom", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.createRoom("host-1", "Ada's desk");
         if (answered(loop, call, refusal)) checkTicket(call.get());
       }},
      {"createPairedRoom", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.createPairedRoom("host-1", "Ada's desk", pairing());
         if (answered(loop, call, refusal)) checkTicket(call.get());
       }},
      {"getPairing", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.getPairing("host-1", pairing());
         if (answered(loop, call, refusal)) checkStatus(call.get());
       }},
      {"confirmPairing", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.confirmPairing("host-1", pairing());
         if (answered(loop, call, refusal)) checkStatus(call.get());
       }},
      {"revokePairing", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.revokePairing("host-1", pairing());
         if (answered(loop, call, refusal)) checkStatus(call.get());
       }},
      {"prepareRotation", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.preparePairingCredentialRotation(
             {"host-1", pairing(), std::string(22, 'r'), std::string(43, 'h')});
         if (!answered(loop, call, refusal)) return;
         require(call.get().rotationId().size() == 22 && call.get().expiresAtMs() > 0);
       }},
      {"commitRotation", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         const auto call = client.commitPairingCredentialRotation({"host-1", pairing(), std::string(22, 'r')});
         if (answered(loop, call, refusal)) checkStatus(call.get());
       }},
      {"refreshCredentials", [](FakeLoop& loop, ControlPlaneClient& client, const RefusalCheck& refusal) {
         answered(loop, client.refreshSessionCredentials("host-1", ticket()), refusal);
       }},
  };
  return calls;
}

// Makes the call the name gives, answered with the head and body; false
// when the name is no call's.
inline bool answerCall(std::string_view name, const HttpResponseHead& head, std::string_view body,
                       const RefusalCheck& checkRefusal) {
  const auto call = calls().find(name);
  if (call == calls().end()) return false;
  identity();
  FuzzLoop loop;
  loop->setUtcNowMicroseconds(kNowMicros);
  auto http = std::make_shared<platform::testing::FakeHttpClient>();
  const Bytes bytes(body.begin(), body.end());
  http->setHandler([head, bytes](const platform::HttpRequest&, const platform::HttpRequestOptions&) {
    return makeReadyFuture(platform::HttpResponse::withBody(head, bytes));
  });
  const auto client = ControlPlaneClient::create(
      "https://control.example.org", [] { return makeReadyFuture(std::string("account-token")); }, identity(),
      "https://control.example.org", http);
  call->second(*loop, *client, checkRefusal);
  return true;
}

}  // namespace orvane::fuzz::control_plane
