/*
 * Opens a WebSocket over a transport and runs it with two coroutines, one reading and one writing.
 * connect() validates its input and starts open(), which takes the transport through its stages
 * and the HTTP upgrade under one time-out. From then on readLoop() turns incoming data into
 * messages on a stream, while sendText() and close() leave work that writeLoop() sends in order.
 * Whether by close handshake, read failure or abort, an open socket ends through end(), which
 * takes effect once and releases the transport.
 */
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>

#include "platform/beast_transport.h"
#include "platform/websocket_client.h"

namespace orvane::platform {

namespace websocket = boost::beast::websocket;
using net::awaitIo;
using net::IoCompletion;
using net::IoResult;
using net::Transport;

namespace {

// How long close() waits for the server's answer before it drops the
// connection.
constexpr auto kCloseHandshakeLimit = std::chrono::seconds(5);

// The most bytes one read takes from the socket, so that an oversized
// message never occupies more than its limit plus one piece.
constexpr std::size_t kReadPieceBytes = 64 * 1024;

// One time-out over every stage of opening the socket.
class WebSocketTransport final : public Transport {
 public:
  // The limit becomes one point in time shared by the stages: with 10 s, a lookup that takes 3 s
  // leaves 7 s for connect, TLS and the upgrade together.
  WebSocketTransport(AsioLoop& loop, std::shared_ptr<net::asio::ssl::context> tls, HttpUrl url, Duration limit,
                     CancellationToken cancellation)
      : Transport(loop, std::move(tls), std::move(url), HttpStageDeadlines::all(loop.now() + limit),
                  std::move(cancellation), nullptr),
        limit_(limit) {}

 protected:
  TimeoutException timeoutError(HttpStage) const override {
    return TimeoutException(kWebSocketTimeoutMessage, std::chrono::duration_cast<std::chrono::microseconds>(limit_));
  }

 private:
  Duration limit_;
};

class BeastWebSocket final : public WebSocket, public std::enable_shared_from_this<BeastWebSocket> {
 public:
  explicit BeastWebSocket(std::shared_ptr<WebSocketTransport> transport)
      : transport_(std::move(transport)), socket_(transport_->stream()) {}

  static Task<std::shared_ptr<WebSocket>> open(std::shared_ptr<BeastWebSocket> self, HttpHeaders headers,
                                               std::size_t maxMessageBytes, CancellationToken cancellation);

  Stream<WebSocketMessage> messages() override { return messages_->stream(); }
  void sendText(std::string text) override;
  Future<void> close(std::optional<int> code, std::string reason) override;
  void abort() override;
  std::optional<int> closeCode() const override { return closeCode_; }
  std::optional<std::string> closeReason() const override { return closeReason_; }

 private:
  static Task<void> readLoop(std::shared_ptr<BeastWebSocket> self);
  static Task<void> writeLoop(std::shared_ptr<BeastWebSocket> self);
  void startReading();
  void startWriting();
  // The connection is over: report how it ended, once.
  void end(std::exception_ptr error);

  std::shared_ptr<WebSocketTransport> transport_;
  // Refers to the stream inside transport_, so transport_ must be declared first: it is then built
  // before this member and destroyed after it.
  websocket::stream<net::AnyStream&> socket_;
  std::string hostHeader_;
  std::unique_ptr<StreamController<WebSocketMessage>> messages_;
  boost::beast::flat_buffer readBuffer_;
  std::size_t maxMessageBytes_ = 0;
  std::deque<std::string> outgoing_;
  // The text being sent. Beast reads it until the write completes, so it lives apart from
  // outgoing_, which end() may clear in the middle of a write.
  std::string writing_;
  bool reading_ = false;
  bool writerActive_ = false;
  bool ended_ = false;
  std::optional<websocket::close_reason> closeRequest_;
  std::optional<Completer<void>> closed_;
  std::optional<net::asio::steady_timer> closeLimit_;
  std::optional<int> closeCode_;
  std::optional<std::string> closeReason_;
  CancellationToken cancellation_;
  CancellationToken::Registration cancellationRegistration_ = 0;
};

Task<std::shared_ptr<WebSocket>> BeastWebSocket::open(std::shared_ptr<BeastWebSocket> self, HttpHeaders headers,
                                                      std::size_t maxMessageBytes, CancellationToken cancellation) {
  auto transport = self->transport_;
  try {
    co_await Transport::open(transport);
    transport->beginStage(HttpStage::headers);
    // Turns off Beast's own timers and keep-alive pings. The transport's watchdog covers the
    // upgrade and closeLimit_ covers closing; an idle open socket has no limit.
    self->socket_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                             websocket::stream_base::none(), false});
    self->socket_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& request) {
      for (const auto& header : headers) request.insert(header.name, header.value);
    }));
    // Beast would end the connection over a large message; the read loop
    // bounds the memory itself and keeps the connection.
    self->socket_.read_message_max(0);
    self->maxMessageBytes_ = maxMessageBytes;
    self->hostHeader_ = transport->url().hostHeader();
    websocket::response_type response;
    IoResult upgraded = co_await awaitIo(transport->loop(), [&](IoCompletion done) {
      self->socket_.async_handshake(response, self->hostHeader_, transport->url().target, std::move(done));
    });
    // Told apart before check(), which would lose the server's status, for instance 403, in a
    // general error.
    if (upgraded.ec == websocket::error::upgrade_declined) {
      throw HttpException("WebSocket upgrade refused with status " + std::to_string(response.result_int()));
    }
    transport->check(upgraded.ec);
    transport->endStage();
  } catch (...) {
    transport->finish();
    throw;
  }
  // Both callbacks below hold the socket weakly. The first belongs to messages_, itself a member
  // of the socket, so a strong pointer would form a cycle and the socket would never be freed.
  std::weak_ptr<BeastWebSocket> weak = self;
  self->messages_ = std::make_unique<StreamController<WebSocketMessage>>([weak] {
    if (auto socket = weak.lock()) socket->startReading();
  });
  // The token also ends an open socket, whether or not anyone reads it.
  self->cancellation_ = cancellation;
  self->cancellationRegistration_ = cancellation.onCancel([weak] {
    if (auto socket = weak.lock()) socket->abort();
  });
  co_return self;
}

void BeastWebSocket::startReading() {
  if (reading_ || ended_) return;
  reading_ = true;
  readLoop(shared_from_this()).onComplete([] {});
}

Task<void> BeastWebSocket::readLoop(std::shared_ptr<BeastWebSocket> self) {
  while (!self->ended_) {
    self->readBuffer_.clear();
    bool oversized = false;
    IoResult read;
    do {
      read = co_await awaitIo(self->transport_->loop(), [&](IoCompletion done) {
        self->socket_.async_read_some(self->readBuffer_, kReadPieceBytes, std::move(done));
      });
      // end() may have run during the wait, for example through abort(). The ending has then been
      // reported, and the error of this read is only its echo.
      if (self->ended_) co_return;
      if (read.ec) break;
      // With a limit of 100 KiB, two full pieces make 128 KiB and are dropped. Reading goes on to
      // the end of the message, so that the next pass starts at a new one; later pieces may pile
      // up and be dropped again, while oversized stays true. A message of exactly the limit
      // passes.
      if (self->readBuffer_.size() > self->maxMessageBytes_) {
        oversized = true;
        self->readBuffer_.clear();
      }
    } while (!self->socket_.is_message_done());
    if (read.ec) {
      if (read.ec == websocket::error::closed) {
        const auto& reason = self->socket_.reason();
        if (reason.code != websocket::close_code::none) {
          self->closeCode_ = static_cast<int>(reason.code);
          self->closeReason_ = std::string(reason.reason.data(), reason.reason.size());
        }
        self->end(nullptr);
      } else if (read.ec == net::asio::error::operation_aborted || read.ec == net::asio::error::eof ||
                 read.ec == net::asio::ssl::error::stream_truncated ||
                 read.ec == net::asio::error::connection_reset || read.ec == boost::beast::error::timeout) {
        // A connection lost without a close handshake counts as an end, not an error: the message
        // stream just closes and closeCode_ stays empty.
        self->end(nullptr);
      } else {
        self->end(std::make_exception_ptr(SocketException("WebSocket read failed (" + read.ec.message() + ")")));
      }
      co_return;
    }
    // An oversized message is still delivered, flagged and with empty data, so the listener learns
    // of it while the connection goes on.
    WebSocketMessage message{self->socket_.got_binary(), {}, oversized};
    if (!oversized) message.data = boost::beast::buffers_to_string(self->readBuffer_.data());
    self->messages_->add(std::move(message));
  }
}

void BeastWebSocket::sendText(std::string text) {
  if (ended_ || closeRequest_) throw StateError("The WebSocket is closed");
  outgoing_.push_back(std::move(text));
  startWriting();
}

void BeastWebSocket::startWriting() {
  // Beast allows only one write at a time, which the single loop ensures. A running writer looks
  // at the queue again after each successful write, so it finds the new text by itself.
  if (writerActive_ || ended_) return;
  writerActive_ = true;
  writeLoop(shared_from_this()).onComplete([] {});
}

Task<void> BeastWebSocket::writeLoop(std::shared_ptr<BeastWebSocket> self) {
  while (!self->ended_ && !self->outgoing_.empty()) {
    self->writing_ = std::move(self->outgoing_.front());
    self->outgoing_.pop_front();
    self->socket_.text(true);
    IoResult written = co_await awaitIo(self->transport_->loop(), [&](IoCompletion done) {
      self->socket_.async_write(net::asio::buffer(self->writing_), std::move(done));
    });
    // A failed write means the connection is gone; the reader reports it.
    if (written.ec) {
      self->writerActive_ = false;
      co_return;
    }
  }
  if (!self->ended_ && self->closeRequest_) {
    IoResult closed = co_await awaitIo(self->transport_->loop(), [&](IoCompletion done) {
      self->socket_.async_close(*self->closeRequest_, std::move(done));
    });
    // While readLoop() runs, it sees the end of the handshake as websocket::error::closed and
    // reports it. Without a reader nobody else would, so the writer takes over the peer's reason
    // and ends the socket here.
    if (!self->reading_ && !self->ended_) {
      if (!closed.ec) {
        const auto& reason = self->socket_.reason();
        if (reason.code != websocket::close_code::none) {
          self->closeCode_ = static_cast<int>(reason.code);
          self->closeReason_ = std::string(reason.reason.data(), reason.reason.size());
        }
      }
      self->end(nullptr);
    }
  }
  self->writerActive_ = false;
}

Future<void> BeastWebSocket::close(std::optional<int> code, std::string reason) {
  if (closed_) return closed_->future();
  closed_.emplace();
  if (ended_) {
    closed_->complete();
    return closed_->future();
  }
  websocket::close_reason request;
  // Without a code the reason is dropped too, as a close frame can carry a reason only after a
  // code.
  if (code) {
    request.code = static_cast<websocket::close_code>(*code);
    request.reason = reason;
  }
  closeRequest_ = request;
  // The time runs from the call to close(), so texts still queued, which go out before the close
  // frame, use it up as well: if they take 2 s, 3 s remain for the server's answer.
  closeLimit_.emplace(transport_->loop().context(), kCloseHandshakeLimit);
  std::weak_ptr<BeastWebSocket> weak = shared_from_this();
  closeLimit_->async_wait([weak](const net::error_code& ec) {
    auto self = weak.lock();
    if (ec || !self) return;
    self->transport_->loop().runTurn([&] { self->abort(); });
  });
  startWriting();
  return closed_->future();
}

void BeastWebSocket::abort() {
  if (ended_) return;
  transport_->abort("WebSocket aborted");
  end(nullptr);
}

void BeastWebSocket::end(std::exception_ptr error) {
  if (ended_) return;
  // Set before the rest, so that a call coming back in from a step below returns at once. An error
  // is added before the stream closes, and a pending close() future completes without error either
  // way.
  ended_ = true;
  outgoing_.clear();
  cancellation_.remove(cancellationRegistration_);
  transport_->finish();
  if (closeLimit_) closeLimit_->cancel();
  if (error) messages_->addError(error);
  messages_->close();
  if (closed_ && !closed_->isCompleted()) closed_->complete();
}

}  // namespace

BeastWebSocketConnector::BeastWebSocketConnector(BeastHttpClientOptions tls) : tls_(std::move(tls)) {}

Future<std::shared_ptr<WebSocket>> BeastWebSocketConnector::connect(std::string url, WebSocketConnectOptions options) {
  using Result = std::shared_ptr<WebSocket>;
  try {
    AsioLoop& loop = net::currentAsioLoop("The WebSocket client");
    HttpUrl parsed = HttpUrl::parse(url);
    if (parsed.scheme != "ws" && parsed.scheme != "wss") throw ArgumentError("Not a WebSocket URL: " + url);
    for (const auto& header : options.headers) {
      // CR or LF would break the header into further lines, and a colon in the name would shift
      // the border between name and value. An empty value is allowed.
      if (header.name.empty() || header.name.find_first_of(" \t\r\n:") != std::string::npos ||
          header.value.find_first_of("\r\n") != std::string::npos) {
        throw ArgumentError("Invalid WebSocket header: " + header.name);
      }
    }
    // A plain connection gets a null context, which the transport does not dereference. The secure
    // flag is read here, before parsed is moved away below.
    auto tls = parsed.secure ? net::makeClientTlsContext(tls_) : nullptr;
    auto transport = std::make_shared<WebSocketTransport>(loop, std::move(tls), std::move(parsed), options.timeout,
                                                          options.cancellation);
    auto socket = std::make_shared<BeastWebSocket>(std::move(transport));
    return BeastWebSocket::open(std::move(socket), std::move(options.headers), options.maxMessageBytes,
                                options.cancellation);
  } catch (...) {
    return makeFailedFuture<Result>(std::current_exception());
  }
}

}  // namespace orvane::platform
