// The devserver's HTTPS and WebSocket front: one io_context on one thread,
// every connection TLS over TCP on 127.0.0.1. It hands each request to a
// plain handler and each accepted WebSocket to a relay listener, so no other
// file of the tool sees Beast.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http_types.h"
#include "platform/testing/test_certificates.h"

namespace orvane::devserver {

struct ServerRequest {
  std::string method;
  std::string target;  // path and query exactly as sent
  platform::HttpHeaders headers;
  std::string body;
};

struct ServerAnswer {
  int status = 200;
  std::string body;  // JSON text, or empty
  std::string contentType = "application/json; charset=utf-8";
};

// One accepted WebSocket. Used only on the server's thread.
class RelaySocket {
 public:
  virtual ~RelaySocket() = default;
  virtual void sendText(std::string text) = 0;
  // Sends a close frame after the queued frames; nothing is sent after it.
  virtual void close(int code, std::string reason) = 0;
};

// What the application does with one WebSocket connection.
class RelayListener {
 public:
  virtual ~RelayListener() = default;
  virtual void opened(std::shared_ptr<RelaySocket> socket) = 0;
  virtual void received(std::string text, bool binary) = 0;
  // The connection ended (close frame, error or server stop).
  virtual void ended(std::optional<int> closeCode) = 0;
};

// An upgrade is either refused with an HTTP answer or accepted with a listener.
struct UpgradeDecision {
  std::optional<ServerAnswer> refusal;
  std::shared_ptr<RelayListener> listener;
};

// Bounds that keep clients that connect and say nothing (or too little,
// too slowly) from taking the server away from the others.
struct ConnectionLimits {
  // Open connections (HTTP and WebSocket) at once, well under the usual
  // limit of 1024 descriptors, and never more than half the process's
  // limit. At the cap a new connection takes the place of the one idle the
  // longest, or is closed when none is idle.
  std::size_t maxConnections = 256;
  // Time for a new connection's TLS handshake.
  std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);
  // Time for the next request to arrive whole, and again for its answer to
  // be written: also how long a kept-alive connection may stay idle.
  std::chrono::milliseconds requestTimeout = std::chrono::seconds(30);
  // Pause before accepting again after accepting failed.
  std::chrono::milliseconds acceptRetryDelay = std::chrono::milliseconds(100);
};

struct ServerHandlers {
  std::function<ServerAnswer(const ServerRequest&)> request;
  std::function<UpgradeDecision(const ServerRequest&)> upgrade;
};

class HttpsServer {
 public:
  // Listens on 127.0.0.1:port (0 picks a free port) and serves on its own
  // thread; the handlers run on that thread only.
  HttpsServer(const platform::testing::TestCertificates& certificates, std::uint16_t port, ServerHandlers handlers,
              const ConnectionLimits& limits);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::uint16_t port() const;
  // Runs the function on the server's thread every period, until stop.
  void every(std::chrono::milliseconds period, std::function<void()> work);
  // Runs the function on the server's thread and waits for it.
  void runOnServerThread(const std::function<void()>& work);
  // Serves until stop() (from any thread) or a signal handled by the caller.
  void wait();
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::devserver
