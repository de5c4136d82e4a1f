// The phone: pairs with the host from the link or code it shows (and checks
// the safety code the user reads off the host), joins the room, answers the
// host's offers through its PhonePeer, reads what the host sends on the data
// channels (sources, source changes, thumbnails, control availability,
// acknowledgements) and sends control messages, checking that each one the
// host answers is acknowledged.
//
// It reads the same JSON lines as PhonePeer and passes those it does not
// know to it, so the plain answering peer keeps working; before a join the
// peer's own lines also come out unchanged. The commands and lines are
// listed in README.md.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/spawn.h"
#include "core/async/timer.h"
#include "core/value.h"
#include "phone_api_client.h"
#include "phone_peer.h"
#include "protocol/control_type.h"
#include "protocol/protocol_envelope.h"
#include "rtc/webrtc_engine.h"
#include "session/identity/device_identity.h"
#include "session/transport/signaling_socket.h"
#include "session/transport/websocket_signaling_transport.h"

namespace orvane::phone {

class PhoneClient : public std::enable_shared_from_this<PhoneClient> {
 public:
  using Output = PhonePeer::Output;

  static constexpr std::size_t kMaxHeldCandidates = 256;
  static constexpr std::int64_t kMaxClockSkewMs = 600'000;
  static constexpr std::int64_t kMaxRepeats = 1'000'000;

  struct Options {
    std::shared_ptr<rtc::WebRtcEngine> engine;
    std::shared_ptr<platform::HttpClient> http;
    std::shared_ptr<session::SignalingSocketConnector> sockets;
    std::shared_ptr<const session::DeviceIdentity> identity;
    std::string deviceId;
    std::string deviceName = "Phone simulator";
    Duration acknowledgementTimeout = std::chrono::seconds(10);
    // Passed to the PhonePeer: how a "vanish" line leaves, the peer
    // connection's configuration, and whether it writes "colour" lines.
    std::function<void()> vanish;
    ValueMap peerConfiguration;
    bool reportColours = false;
  };

  static std::shared_ptr<PhoneClient> create(Options options, Output output);

  // Handles one input line; false once "quit" was read. A malformed line or
  // a failed command is answered with an "error" line.
  bool handleLine(const std::string& line);

  // Leaves the room: a hang-up to the host, then signaling and the peer
  // connection close. The pairing stays; "join" enters its room again.
  Future<void> close();

 private:
  struct Pairing {
    std::string server;
    std::string pairingToken;
    std::string pairingId;
    std::string safetyCode;
    PhoneRoomView room;
  };
  struct PendingAcknowledgement {
    protocol::ControlType type;
    Timer deadline;
  };

  PhoneClient(Options options, Output output);

  void handleCommand(const std::string& type, const ValueMap& command);
  void fromPeer(const ValueMap& line);
  void error(const std::string& message);
  ErrorHandler reportErrors();

  static Task<void> pair(std::shared_ptr<PhoneClient> self, std::string server, std::optional<std::string> code,
                         std::optional<std::string> link, std::optional<std::string> linkHostKey);
  static Task<void> confirm(std::shared_ptr<PhoneClient> self, std::string safetyCode);
  static Task<void> join(std::shared_ptr<PhoneClient> self);
  static Task<void> leave(std::shared_ptr<PhoneClient> self, Future<void> previous);

  // Host signals, in arrival order: checked, then acted on.
  void receive(const protocol::ProtocolEnvelope& envelope);
  static Task<void> intake(std::shared_ptr<PhoneClient> self, Future<void> previous,
                           protocol::ProtocolEnvelope envelope);
  void act(const protocol::ProtocolEnvelope& envelope);
  void sendSignal(protocol::SignalType type, ValueMap payload);
  static Task<void> sendSigned(std::shared_ptr<PhoneClient> self, protocol::ProtocolEnvelope envelope);
  void sendHello();

  // Data-channel packets from the host.
  void handlePacket(const std::string& text);
  void handleAcknowledgement(const ValueMap& message);
  void handleDataSignal(const protocol::ProtocolEnvelope& envelope);

  void sendControl(protocol::ControlType type, ValueMap payload);
  void repeat(const ValueMap& command);

  Options options_;
  Output output_;
  std::shared_ptr<PhonePeer> peer_;
  PhoneApiClient api_;
  std::string endpointInstanceId_;
  std::optional<Pairing> pairing_;
  bool pairingBusy_ = false;
  std::shared_ptr<session::WebSocketSignalingTransport> signaling_;
  std::vector<StreamSubscription> subscriptions_;
  Future<void> intakeChain_ = makeReadyFuture();
  Future<void> leaving_ = makeReadyFuture();
  int sentSignals_ = 0;
  bool answered_ = false;
  bool offered_ = false;
  std::deque<ValueMap> heldCandidates_;
  // For the whole run: the host's duplicate filter spans the rooms of its
  // account standby, so numbers go on rising from room to room.
  std::int64_t nextSequence_ = 1;
  std::int64_t geometryVersion_ = 0;
  std::map<std::int64_t, PendingAcknowledgement> pending_;
};

}  // namespace orvane::phone
