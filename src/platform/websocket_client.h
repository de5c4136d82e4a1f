// The WebSocket client interface and its Boost.Beast implementation.
//
// One time-out covers resolve, connect, TLS and the upgrade. No keep-alive
// pings are sent. Text and binary frames are received; text frames are sent
// through one writer that keeps them in order. Received frames and the end
// of the connection reach messages(): reading starts when the first listener
// subscribes, so nothing is lost between connect() and listen(). The stream
// closes (done) when the connection ends, after a close frame or without
// one; a read failure other than the end of the connection arrives as one
// error event first.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/http_types.h"

namespace orvane::platform {

inline constexpr const char* kWebSocketTimeoutMessage = "WebSocket connection timed out";

struct WebSocketMessage {
  bool binary = false;
  std::string data;  // the frame's bytes (UTF-8 text for text frames)
  // The message was larger than WebSocketConnectOptions::maxMessageBytes:
  // it was read and dropped piece by piece, and data is empty.
  bool oversized = false;
};

struct WebSocketConnectOptions {
  HttpHeaders headers;  // on the upgrade request, in this order
  Duration timeout = std::chrono::seconds(12);
  // Firing it fails a pending connect with ConnectionAbortedException and
  // aborts an open socket.
  CancellationToken cancellation;
  // Larger received messages are discarded as they arrive and reported as
  // one oversized message; the connection stays open.
  std::size_t maxMessageBytes = 4 * 1024 * 1024;
};

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  virtual Stream<WebSocketMessage> messages() = 0;
  // Queues one text frame. StateError "The WebSocket is closed" once the
  // socket is closing or closed.
  virtual void sendText(std::string text) = 0;
  // Sends a close frame (with code and reason when code is given; no payload
  // otherwise) after the queued frames and completes when the connection has
  // ended or the server did not answer in time. Later calls join the first.
  virtual Future<void> close(std::optional<int> code = std::nullopt, std::string reason = {}) = 0;
  // Ends the connection at once without a close frame; messages() closes.
  // An open socket keeps itself alive while it reads: end it with close()
  // or abort() before dropping it.
  virtual void abort() = 0;

  // The close code and reason of the server's close frame; absent while
  // open and when the connection ended without one.
  virtual std::optional<int> closeCode() const = 0;
  virtual std::optional<std::string> closeReason() const = 0;
};

class WebSocketConnector {
 public:
  virtual ~WebSocketConnector() = default;
  // url: "ws" or "wss" address. A refused upgrade fails with HttpException
  // (the status in its message); TLS with HandshakeException; the time-out
  // with TimeoutException "WebSocket connection timed out" (with the
  // duration); network errors with SocketException.
  virtual Future<std::shared_ptr<WebSocket>> connect(std::string url, WebSocketConnectOptions options) = 0;
};

// The real client on the AsioLoop current at creation (StateError when the
// current loop is not an AsioLoop).
class BeastWebSocketConnector final : public WebSocketConnector {
 public:
  explicit BeastWebSocketConnector(BeastHttpClientOptions tls = {});
  Future<std::shared_ptr<WebSocket>> connect(std::string url, WebSocketConnectOptions options) override;

 private:
  BeastHttpClientOptions tls_;
};

}  // namespace orvane::platform
