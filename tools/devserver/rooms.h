// Rooms, their sessions and the pairings that bind a host to a phone, as the
// control-plane API, the phone-side API and the signaling relay share them.
// Every token is stored only as its digest.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "directory.h"
#include "turn_credentials.h"

namespace orvane::devserver {

inline constexpr std::int64_t kRoomLifetimeMs = 60 * 60 * 1000;
inline constexpr std::int64_t kPairingCodeLifetimeMs = 10 * 60 * 1000;
inline constexpr std::int64_t kConfirmedPairingLifetimeMs = 30LL * 24 * 3600 * 1000;

// Ends live signaling sockets; the relay implements it.
class SocketCloser {
 public:
  virtual ~SocketCloser() = default;
  // Every socket of the room session (both roles).
  virtual void closeSession(const std::string& sessionId, int code, const std::string& reason) = 0;
};

class Rooms final : public AccessEvents {
 public:
  // A phone that joins a standby room has joinLifetimeMs to confirm the
  // lease; then the pairing expires, and the host's poll replaces the room.
  Rooms(Directory& directory, std::int64_t joinLifetimeMs)
      : directory_(directory), joinLifetimeMs_(joinLifetimeMs) {}

  void setCloser(SocketCloser* closer) { closer_ = closer; }
  // The origin of the relay's addresses, once the listener's port is known.
  void setSocketOrigin(std::string origin) { socketOrigin_ = std::move(origin); }

  // The TURN server offered with every ticket and renewal; none offers
  // no ICE servers (enough on one machine).
  void setTurn(std::optional<TurnSettings> turn) { turn_ = std::move(turn); }
  // The STUN server offered when there is no TURN server.
  void setStun(std::string url) { stun_ = std::move(url); }
  // "iceServers" and, with a TURN server, "turnExpiresAtMs" for the device.
  void addIceServers(ValueMap& answer, const std::string& deviceId, std::int64_t now) const;

  void accountSessionEnded(const std::string& sessionId) override;
  void hostAccessEnded(const std::string& deviceId, int code, const std::string& reason) override;
  std::string socketUrl(const std::string& sessionId) const { return socketOrigin_ + "/v1/signal/" + sessionId; }
  Store& store() { return directory_.store(); }
  Directory& directory() { return directory_; }

  // A room for the host device with its ticket token; the standby room
  // (locked, with a pairing that waits for a phone) when pairing is none.
  ValueMap openRoom(const ValueMap& hostDevice, const std::string& accountSessionId, const std::string& deviceName,
                    const std::optional<std::string>& pairingId, std::int64_t now);
  // The ticket of a room as the host reads it; tokens given in the clear
  // only here, when they were just made.
  ValueMap ticketJson(const ValueMap& room, const std::string& ticketToken,
                      const std::optional<std::string>& pairingToken, std::int64_t now) const;
  // The pairing as a status (without token) or as a credential (with it).
  static ValueMap pairingStatusJson(const ValueMap& pairing);
  static ValueMap pairingCredentialJson(const ValueMap& pairing, const std::string& token);

  std::optional<ValueMap> room(const std::string& roomId) const;
  std::optional<ValueMap> roomOfSession(const std::string& sessionId) const;
  std::optional<ValueMap> pairing(const std::string& pairingId) const;
  void putRoom(const ValueMap& room);
  void putPairing(const ValueMap& pairing);

  // Ends every open room of the host device whose field matches, closing
  // their sockets with the code.
  void endRoomsWhere(const std::function<bool(const ValueMap& room)>& matches, int code, const std::string& reason);

  // The phone joins the standby room of the code: the pairing waits for
  // confirmation with the phone's identity, until the join's lease ends.
  ValueMap joinWithCode(const std::string& code, const std::string& phoneDeviceId, const std::string& phoneName,
                        const std::string& phoneKey, const std::optional<std::string>& hostKey, std::int64_t now);
  // Confirms the pairing's lease: the room grants full access.
  ValueMap confirm(ValueMap pairing, std::int64_t now);

  // The pairing expires when its deadline has passed (stored as such).
  ValueMap withCurrentPhase(ValueMap pairing, std::int64_t now);

 private:
  std::string newPairingCode();

  Directory& directory_;
  std::int64_t joinLifetimeMs_;
  std::string socketOrigin_;
  SocketCloser* closer_ = nullptr;
  std::optional<TurnSettings> turn_;
  std::string stun_;
};

}  // namespace orvane::devserver
