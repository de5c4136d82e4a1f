// A WebSocket and connector for unit tests on a FakeLoop: the test decides
// when an attempt connects or fails, what the server sends and how the
// connection ends, and sees what the client sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/websocket_client.h"

namespace orvane::platform::testing {

class FakeWebSocket final : public WebSocket {
 public:
  FakeWebSocket() = default;

  // The server's side.
  void receiveText(std::string text);
  void receiveBinary(std::string bytes);
  // The server closes with a close frame (code absent: a frame without one).
  void serverClose(std::optional<int> code, std::string reason = {});
  // The connection breaks without a close frame.
  void drop();
  // A read failure other than the end of the connection.
  void failRead(std::exception_ptr error);

  // What the client did.
  const std::vector<std::string>& sent() const { return sent_; }
  bool closeRequested() const { return closeRequested_; }
  std::optional<int> clientCloseCode() const { return clientCloseCode_; }
  const std::string& clientCloseReason() const { return clientCloseReason_; }
  bool aborted() const { return aborted_; }
  bool ended() const { return ended_; }
  bool hasListener() const { return messages_.hasListener(); }
  // When set, close() stays pending until the server closes or drops.
  void holdCloseHandshake(bool hold) { holdClose_ = hold; }

  Stream<WebSocketMessage> messages() override { return messages_.stream(); }
  void sendText(std::string text) override;
  Future<void> close(std::optional<int> code, std::string reason) override;
  void abort() override;
  std::optional<int> closeCode() const override { return closeCode_; }
  std::optional<std::string> closeReason() const override { return closeReason_; }

 private:
  void end();

  StreamController<WebSocketMessage> messages_;
  std::vector<std::string> sent_;
  bool closeRequested_ = false;
  bool holdClose_ = false;
  std::optional<int> clientCloseCode_;
  std::string clientCloseReason_;
  bool aborted_ = false;
  bool ended_ = false;
  std::optional<Completer<void>> closed_;
  std::optional<int> closeCode_;
  std::optional<std::string> closeReason_;
};

class FakeWebSocketConnector final : public WebSocketConnector {
 public:
  struct Attempt {
    std::string url;
    WebSocketConnectOptions options;
    Completer<std::shared_ptr<WebSocket>> completer;
  };

  // Every connect() is recorded and waits for the test, bounded by the
  // options' time-out (TimeoutException "WebSocket connection timed out")
  // and ended by their cancellation (ConnectionAbortedException).
  Future<std::shared_ptr<WebSocket>> connect(std::string url, WebSocketConnectOptions options) override;

  const std::vector<std::shared_ptr<Attempt>>& attempts() const { return attempts_; }
  // Connects attempt index; returns its socket. StateError when that attempt
  // has already ended.
  std::shared_ptr<FakeWebSocket> accept(std::size_t index);
  void fail(std::size_t index, std::exception_ptr error);
  // When set, every later attempt connects at once.
  void acceptAutomatically(bool automatic) { automatic_ = automatic; }
  // The sockets handed out, in order.
  const std::vector<std::shared_ptr<FakeWebSocket>>& sockets() const { return sockets_; }

 private:
  std::vector<std::shared_ptr<Attempt>> attempts_;
  std::vector<std::shared_ptr<FakeWebSocket>> sockets_;
  bool automatic_ = false;
};

}  // namespace orvane::platform::testing
