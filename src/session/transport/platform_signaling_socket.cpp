/*
 * Adapts the platform's WebSocket client to the signaling socket interface. The connector gathers
 * headers, time-out and abort token into one options value, starts the platform connect and hands
 * its future to wrap, which puts the opened socket behind a class that forwards every call.
 */
#include "session/transport/platform_signaling_socket.h"

#include <utility>

namespace orvane::session {

namespace {

class PlatformSignalingSocket final : public SignalingSocket {
 public:
  explicit PlatformSignalingSocket(std::shared_ptr<platform::WebSocket> socket)
      : socket_(std::move(socket)) {}

  Stream<SignalingFrame> frames() override { return socket_->messages(); }
  void sendText(std::string text) override { socket_->sendText(std::move(text)); }
  Future<void> close(std::optional<int> code, std::string reason) override {
    return socket_->close(code, std::move(reason));
  }
  std::optional<int> closeCode() const override { return socket_->closeCode(); }
  std::optional<std::string> closeReason() const override { return socket_->closeReason(); }

 private:
  std::shared_ptr<platform::WebSocket> socket_;
};

Task<std::shared_ptr<SignalingSocket>> wrap(
    Future<std::shared_ptr<platform::WebSocket>> connecting) {
  // A failed connect throws out of co_await, so the caller's future carries the platform's error
  // and no wrapper is made.
  co_return std::make_shared<PlatformSignalingSocket>(co_await connecting);
}

}  // namespace

PlatformSignalingSocketConnector::PlatformSignalingSocketConnector(
    std::shared_ptr<platform::WebSocketConnector> connector)
    : connector_(std::move(connector)) {}

Future<std::shared_ptr<SignalingSocket>> PlatformSignalingSocketConnector::connect(
    const std::string& uri, const HeaderFields& headers, Duration timeout,
    platform::CancellationToken abort) {
  platform::WebSocketConnectOptions options;
  // Appended in the iteration order of HeaderFields; an empty set adds nothing.
  for (const auto& [name, value] : headers) options.headers.push_back({name, value});
  options.timeout = timeout;
  options.cancellation = std::move(abort);
  return wrap(connector_->connect(uri, std::move(options)));
}

}  // namespace orvane::session
