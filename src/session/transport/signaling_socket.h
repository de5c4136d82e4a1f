// The WebSocket as the signaling transport needs it: one connection per
// attempt, opened with custom upgrade headers and a time-out, text frames out,
// text and binary frames in, and the server's close code and reason.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/async/stream.h"
#include "platform/cancellation.h"
#include "platform/websocket_client.h"
#include "session/control_plane/header_fields.h"

namespace orvane::session {

// One received frame: its kind and its bytes.
using SignalingFrame = platform::WebSocketMessage;

class SignalingSocket {
 public:
  virtual ~SignalingSocket() = default;

  // Received frames. A read failure arrives as an error event; the stream is
  // done once the connection has ended, with or without a close frame.
  virtual Stream<SignalingFrame> frames() = 0;
  // Queues one text frame; StateError once the socket is closing or closed.
  virtual void sendText(std::string text) = 0;
  // Sends a close frame (with code and reason when a code is given) after the
  // queued frames; completes when the connection has ended or the server did
  // not answer.
  virtual Future<void> close(std::optional<int> code, std::string reason) = 0;

  // The server's close code and reason; absent while open and when the
  // connection ended without a close frame.
  virtual std::optional<int> closeCode() const = 0;
  virtual std::optional<std::string> closeReason() const = 0;
};

class SignalingSocketConnector {
 public:
  virtual ~SignalingSocketConnector() = default;

  // Opens a socket to uri ("ws" or "wss") with headers on the upgrade request
  // (none when empty), no subprotocol and no keep-alive pings, within
  // timeout. Firing abort fails a pending connect and drops an open socket
  // at once, without a close frame.
  virtual Future<std::shared_ptr<SignalingSocket>> connect(const std::string& uri,
                                                           const HeaderFields& headers,
                                                           Duration timeout,
                                                           platform::CancellationToken abort) = 0;
};

}  // namespace orvane::session
