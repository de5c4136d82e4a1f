// The phone's side of the control server's phone API: join a standby room
// with a pairing code or link, read the room (each read issues a new socket
// ticket) and confirm the pairing's lease. Every request is signed with the
// phone's identity; after the join it also names the phone's device and
// carries its pairing token.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/value.h"
#include "platform/http_client.h"
#include "session/identity/device_identity.h"

namespace orvane::phone {

// A refusal of the server: its HTTP status, its code ("pairing_not_found")
// and its text.
class PhoneApiError : public std::runtime_error {
 public:
  PhoneApiError(int status, std::string code, const std::string& text)
      : std::runtime_error(text), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

// The pairing and its room as the phone reads them.
struct PhoneRoomView {
  std::string pairingId;
  std::string phase;
  std::string sessionId;
  std::string accessMode;
  bool ended = false;
  std::string hostDeviceId;
  std::string hostPublicKey;
  std::string hostName;
  std::string webSocketUrl;
  std::string socketToken;
  // Only in the join's answer.
  std::optional<std::string> pairingToken;

  // Strict reader of the server's answer; FormatException.
  static PhoneRoomView fromJson(const ValueMap& json);
};

class PhoneApiClient {
 public:
  PhoneApiClient(std::shared_ptr<platform::HttpClient> http, std::shared_ptr<const session::DeviceIdentity> identity,
                 std::string deviceId);

  // Exactly one of code and link is set.
  Future<PhoneRoomView> join(std::string server, std::string deviceName, std::optional<std::string> code,
                             std::optional<std::string> link);
  Future<PhoneRoomView> readRoom(std::string server, std::string pairingId, std::string pairingToken);
  Future<PhoneRoomView> confirm(std::string server, std::string pairingId, std::string pairingToken);

 private:
  static Task<PhoneRoomView> roomOf(Task<ValueMap> answer, bool joining);
  static Task<ValueMap> request(std::shared_ptr<platform::HttpClient> http,
                                std::shared_ptr<const session::DeviceIdentity> identity, std::string deviceId,
                                std::string method, std::string server, std::string path, std::string body,
                                std::optional<std::string> pairingToken);

  std::shared_ptr<platform::HttpClient> http_;
  std::shared_ptr<const session::DeviceIdentity> identity_;
  std::string deviceId_;
};

}  // namespace orvane::phone
