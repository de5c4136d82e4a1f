// The host's HTTPS JSON client of the control-plane API: the account's
// standby room, rooms for a paired phone, pairing reads, confirmation,
// revocation and token rotation, and TURN credential refreshes.
//
// Every request is signed with the device identity, carries a request id,
// runs under one 20-second budget, never follows redirects and reads at most
// 64 KiB. Any status outside 200-299 is a ControlPlaneException. Credentials
// (every bearer token and the device header) go only to an https address or
// to a loopback server; anything else fails before a connection is opened.
#pragma once

#include <boost/url/url.hpp>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/value.h"
#include "platform/http_client.h"
#include "session/identity/device_identity.h"
#include "session/records/pairing_credential_rotation_preparation.h"
#include "session/records/pairing_record.h"
#include "session/records/room_ticket.h"
#include "session/records/session_credentials.h"

namespace orvane::session {

struct PrepareRotationArguments {
  std::string deviceId;
  PairingCredential pairing;
  std::string rotationId;
  std::string nextAccessTokenHash;
};

struct CommitRotationArguments {
  std::string deviceId;
  // The credential carrying the next token.
  PairingCredential pairing;
  std::string rotationId;
};

using PreparePairingCredentialRotation =
    std::function<Future<PairingCredentialRotationPreparation>(PrepareRotationArguments)>;
using CommitPairingCredentialRotation =
    std::function<Future<PairingStatus>(CommitRotationArguments)>;

class ControlPlaneClient : public std::enable_shared_from_this<ControlPlaneClient> {
 public:
  using AccessTokenProvider = std::function<Future<std::string>()>;

  static constexpr Duration kRequestTime = std::chrono::seconds(20);
  static constexpr std::size_t kMaxResponseBytes = 65'536;
  static constexpr std::size_t kMaxAccountTokenLength = 16'384;

  // baseUri: the origin request paths resolve against; accountBaseUri: the
  // configured control server, whose origin alone may receive the account
  // token. Without an HTTP client, a client of its own is made.
  // FormatException for a malformed address.
  static std::shared_ptr<ControlPlaneClient> create(
      const std::string& baseUri, AccessTokenProvider accessToken, DeviceIdentity identity,
      const std::string& accountBaseUri, std::shared_ptr<platform::HttpClient> http = nullptr);

  Future<RoomTicket> createRoom(std::string deviceId, std::string deviceName);
  Future<RoomTicket> createPairedRoom(std::string deviceId, std::string deviceName,
                                      PairingCredential pairing);
  Future<PairingStatus> getPairing(std::string deviceId, PairingCredential pairing);
  Future<PairingStatus> confirmPairing(std::string deviceId, PairingCredential pairing);
  Future<PairingStatus> revokePairing(std::string deviceId, PairingCredential pairing);
  Future<PairingCredentialRotationPreparation> preparePairingCredentialRotation(
      PrepareRotationArguments arguments);
  Future<PairingStatus> commitPairingCredentialRotation(CommitRotationArguments arguments);
  Future<SessionCredentials> refreshSessionCredentials(std::string deviceId, RoomTicket ticket);

  // The two rotation operations as function values (they keep this client
  // alive while held).
  PreparePairingCredentialRotation prepareRotationFunction();
  CommitPairingCredentialRotation commitRotationFunction();

  // Aborts every request in flight and refuses new ones.
  void close();

 private:
  // Who the request acts for: the account (bearer only), or a pairing or
  // ticket token (bearer and device header).
  struct Authorization {
    bool account = false;
    std::optional<std::string> bearer;
    std::optional<std::string> deviceId;
  };

  ControlPlaneClient(boost::urls::url baseUri, AccessTokenProvider accessToken,
                     DeviceIdentity identity, boost::urls::url accountBaseUri,
                     std::shared_ptr<platform::HttpClient> http);

  Future<ValueMap> request(std::string method, std::string path, std::optional<ValueMap> body,
                           Authorization authorization);
  static Authorization pairingAuthorization(const std::string& deviceId,
                                            const PairingCredential& pairing);

  boost::urls::url baseUri_;
  AccessTokenProvider accessToken_;
  DeviceIdentity identity_;
  boost::urls::url accountBaseUri_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace orvane::session
