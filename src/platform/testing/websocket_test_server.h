// A scripted WebSocket server for tests, plain or TLS, on 127.0.0.1 with an
// ephemeral port, running on its own thread. The test sees each upgrade request and drives each accepted
// connection: read its frames, send frames, close with a code, or drop it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http_types.h"
#include "platform/testing/test_certificates.h"

namespace orvane::platform::testing {

struct ReceivedFrame {
  bool binary = false;
  std::string data;
};

// One accepted WebSocket connection. Methods are thread-safe and never
// block: they hand the work to the server's thread, so the test keeps its
// own loop running (see runUntilTrue) while the frames travel.
class TestWebSocketPeer {
 public:
  virtual ~TestWebSocketPeer() = default;
  virtual std::string target() const = 0;
  virtual HttpHeaders upgradeHeaders() const = 0;

  virtual void sendText(const std::string& text) = 0;
  virtual void sendBinary(const std::string& bytes) = 0;
  // Sends a close frame (after the frames queued before it) and completes
  // the close handshake in the background.
  virtual void close(int code, const std::string& reason) = 0;
  // Ends the TCP connection without a close frame.
  virtual void drop() = 0;

  // Frames received so far (text and binary, in order).
  virtual std::vector<ReceivedFrame> frames() const = 0;
  // The client's close code, once its close frame has arrived.
  virtual std::optional<int> clientCloseCode() const = 0;
  virtual std::optional<std::string> clientCloseReason() const = 0;
  virtual bool ended() const = 0;
};

class WebSocketTestServer {
 public:
  enum class Mode { plain, tls };

  struct Options {
    // Refuse the upgrade with this HTTP status instead of accepting it.
    std::optional<int> refuseWithStatus;
    // Wait this long before answering the upgrade.
    std::chrono::milliseconds upgradeDelay{0};
  };

  WebSocketTestServer(Mode mode, Options options, TestCertificates certificates = TestCertificates::create());
  explicit WebSocketTestServer(Mode mode) : WebSocketTestServer(mode, Options{}) {}
  ~WebSocketTestServer();
  WebSocketTestServer(const WebSocketTestServer&) = delete;
  WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

  std::uint16_t port() const;
  // "ws://127.0.0.1:<port>" or "wss://localhost:<port>".
  std::string origin() const;
  const TestCertificates& certificates() const;

  // The connections accepted so far, in order.
  std::vector<std::shared_ptr<TestWebSocketPeer>> peers() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::platform::testing
