// The connection under one HTTP exchange or WebSocket: resolve, connect and
// TLS handshake over an AnyStream, each stage under its own deadline, the
// whole thing abortable at any point. Internal to the Beast files.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "core/async/future.h"
#include "platform/any_stream.h"
#include "platform/cancellation.h"
#include "platform/http_client.h"
#include "platform/http_types.h"

namespace orvane::platform::net {

struct IoResult {
  error_code ec;
  std::size_t bytes = 0;
};

// An Asio completion handler that completes a future inside a loop turn.
class IoCompletion {
 public:
  IoCompletion(AsioLoop& loop, Completer<IoResult> completer) : loop_(&loop), completer_(std::move(completer)) {}
  void operator()(error_code ec, std::size_t bytes = 0) const {
    loop_->runTurn([&] { completer_.complete(IoResult{ec, bytes}); });
  }

 private:
  AsioLoop* loop_;
  Completer<IoResult> completer_;
};

// Starts an Asio operation with an IoCompletion and returns its future.
template <class Start>
Future<IoResult> awaitIo(AsioLoop& loop, Start&& start) {
  Completer<IoResult> completer;
  start(IoCompletion(loop, completer));
  return completer.future();
}

// The AsioLoop that must be current; StateError otherwise.
AsioLoop& currentAsioLoop(const char* user);

std::shared_ptr<asio::ssl::context> makeClientTlsContext(const BeastHttpClientOptions& options);

// Tracks the transports of one client so that closing it aborts them all.
struct TransportRegistry {
  bool closed = false;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, std::function<void()>> aborters;
};

class Transport {
 public:
  Transport(AsioLoop& loop, std::shared_ptr<asio::ssl::context> tls, HttpUrl url, HttpStageDeadlines deadlines,
            CancellationToken cancellation, std::shared_ptr<TransportRegistry> registry);
  virtual ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Resolve, connect and (for TLS) handshake.
  static Task<void> open(std::shared_ptr<Transport> self);

  // Starts a stage: fails at once when its deadline has passed or the
  // transport was aborted, else arms the stage's deadline.
  void beginStage(HttpStage stage);
  // After an operation of the current stage: throws the typed error that
  // describes how it ended (abort, deadline, network, TLS, protocol).
  void check(const error_code& ec);
  // Disarms the current stage's deadline.
  void endStage();
  // Closes the connection; operations in flight fail with message.
  void abort(const std::string& message);
  // Releases the connection and every hook; idempotent.
  void finish();

  AsioLoop& loop() { return *loop_; }
  AnyStream& stream() { return stream_; }
  const HttpUrl& url() const { return url_; }
  bool finished() const { return finished_; }

 protected:
  // The error of a deadline that passed during stage.
  virtual TimeoutException timeoutError(HttpStage stage) const;

 private:
  void shutdownTransport();

  AsioLoop* loop_;
  std::shared_ptr<asio::ssl::context> tls_;
  HttpUrl url_;
  HttpStageDeadlines deadlines_;
  CancellationToken cancellation_;
  CancellationToken::Registration cancellationRegistration_ = 0;
  std::shared_ptr<TransportRegistry> registry_;
  std::uint64_t registryId_ = 0;
  tcp::resolver resolver_;
  AnyStream stream_;
  asio::steady_timer watchdog_;
  std::uint64_t watchGeneration_ = 0;
  HttpStage stage_ = HttpStage::resolve;
  std::optional<HttpStage> expired_;
  std::optional<std::string> aborted_;
  bool finished_ = false;
  // Set in the constructor: guards the callbacks that may outlive this.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvane::platform::net
