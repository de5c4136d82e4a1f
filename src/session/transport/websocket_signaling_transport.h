// The signaling WebSocket of one room session: one ProtocolEnvelope per
// frame between the host and the signaling server.
//
// At most one socket is current. After a first successful connection the
// transport reconnects by itself (500 ms doubling to 5 s), queues outgoing
// envelopes meanwhile (at most 256 entries and 512 KiB, the oldest dropped),
// and stops for good when the server closes with an authorisation close
// code. Stale work is recognised by the connection generation: a socket
// opened for an older generation is retired as soon as it opens, and frames
// and closes of any socket but the current one are ignored.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "core/async/timer.h"
#include "platform/cancellation.h"
#include "protocol/protocol_envelope.h"
#include "session/control_plane/header_fields.h"
#include "session/transport/signaling_close_event.h"
#include "session/transport/signaling_socket.h"

namespace orvane::session {

class WebSocketSignalingTransport
    : public std::enable_shared_from_this<WebSocketSignalingTransport> {
 public:
  static constexpr Duration kBaseReconnectDelay = std::chrono::milliseconds(500);
  static constexpr Duration kMaxReconnectDelay = std::chrono::seconds(5);
  static constexpr Duration kFirstConnectTimeout = std::chrono::seconds(12);
  static constexpr Duration kReconnectTimeout = std::chrono::seconds(4);
  static constexpr Duration kRetireStepTimeout = std::chrono::seconds(2);
  static constexpr std::size_t kMaxFrameBytes = 65'536;
  static constexpr std::size_t kMaxPendingSends = 256;
  static constexpr std::int64_t kMaxPendingBytes = 524'288;
  static constexpr int kReplacedCloseCode = 4001;

  // Nothing is opened until connect(). Empty headers put no custom header on
  // the upgrade request.
  static std::shared_ptr<WebSocketSignalingTransport> create(
      std::string socketUri, HeaderFields headers,
      std::shared_ptr<SignalingSocketConnector> connector);

  WebSocketSignalingTransport(const WebSocketSignalingTransport&) = delete;
  WebSocketSignalingTransport& operator=(const WebSocketSignalingTransport&) = delete;
  ~WebSocketSignalingTransport();

  // Completes when a socket is open; joins an attempt already in flight.
  Future<void> connect();
  // Writes one envelope as one text frame, or queues it while reconnecting.
  Future<void> send(const protocol::ProtocolEnvelope& envelope);
  // Opens a replacement socket, then retires the old one with 4001.
  Future<void> refreshConnection();
  // Final.
  Future<void> close();

  // Received envelopes; a frame that cannot be read is an error event.
  Stream<protocol::ProtocolEnvelope> messages() const { return messages_.stream(); }
  Stream<SignalingConnectionState> states() const { return states_.stream(); }
  // One event per close of the current socket while the transport is open.
  Stream<SignalingCloseEvent> closeEvents() const { return closeEvents_.stream(); }

  bool isConnected() const { return current_.has_value(); }

 private:
  struct OpenSocket {
    std::shared_ptr<SignalingSocket> socket;
    std::uint64_t clientId = 0;
    platform::CancellationToken client;
  };
  struct PendingSend {
    std::int64_t byteLength = 0;
    std::string text;
  };
  struct InFlight {
    std::uint64_t id = 0;
    Future<void> future;
  };

  WebSocketSignalingTransport(std::string socketUri, HeaderFields headers,
                              std::shared_ptr<SignalingSocketConnector> connector);

  Task<void> openChannel(std::uint64_t generation, Duration limit);
  Task<void> connectAndForget(std::uint64_t attemptId, Future<void> attempt,
                              std::uint64_t generation);
  Task<void> awaitCurrentConnection(Future<void> attempt, std::uint64_t generation);
  Task<void> runRefresh(std::uint64_t refreshId);
  Task<void> replace();
  InFlight startAttempt(std::uint64_t generation, Duration limit);

  void adopt(OpenSocket socket, std::uint64_t generation);
  void receive(std::uint64_t clientId, std::uint64_t generation, const SignalingFrame& frame);
  void handleSocketEnd(std::uint64_t clientId);
  void scheduleReconnect();
  void reconnectNow();
  void flushPending();
  void clearPending();
  void retire(OpenSocket socket, std::optional<int> code, std::string reason);
  void emitState(SignalingConnectionState state);

  const std::string socketUri_;
  const HeaderFields headers_;
  const std::shared_ptr<SignalingSocketConnector> connector_;

  StreamController<protocol::ProtocolEnvelope> messages_;
  StreamController<SignalingConnectionState> states_;
  StreamController<SignalingCloseEvent> closeEvents_;

  // One-shot signals, one per attempt in flight; firing one fails it.
  std::map<std::uint64_t, Completer<void>> attemptCancellers_;
  // The force-close handle of every socket opened (or being opened) and not
  // yet retired.
  std::map<std::uint64_t, platform::CancellationToken> socketClients_;
  std::uint64_t nextId_ = 1;

  std::optional<OpenSocket> current_;
  StreamSubscription currentSubscription_;
  std::optional<InFlight> attemptInFlight_;
  std::optional<InFlight> refreshInFlight_;
  Timer reconnectTimer_;

  std::deque<PendingSend> pendingSends_;
  std::int64_t pendingBytes_ = 0;
  int reconnectAttempts_ = 0;
  std::uint64_t generation_ = 0;
  bool hasConnected_ = false;
  bool authorizationLost_ = false;
  bool closed_ = false;
};

// The envelope a received frame holds: a ProtocolFormatException when the
// frame is larger than kMaxFrameBytes or holds no JSON object, a
// FormatException when a binary frame is not UTF-8, and the envelope's own
// format errors.
protocol::ProtocolEnvelope decodeSignalingFrame(const SignalingFrame& frame);

}  // namespace orvane::session
