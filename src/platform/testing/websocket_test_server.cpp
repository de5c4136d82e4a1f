/*
 * Runs a Boost.Beast WebSocket server on one thread of its own and hands each connection to the
 * test as a peer. An accept loop creates a peer, lists it and starts it; the peer then goes
 * through the stream handshake, the HTTP request, an optional delay and the answer to the upgrade.
 * Once the socket is open, a read loop and a write queue run side by side. The test's commands are
 * posted to the connection's executor, and what the test reads back is copied out under a mutex.
 * The destructor closes everything on the server's thread before joining it.
 */
#include "platform/testing/websocket_test_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/any_stream.h"
#include "platform/testing/test_server_support.h"

namespace orvane::platform::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using net::AnyStream;
using net::error_code;
using net::tcp;

namespace {

struct Text {
  std::string data;
};
struct Binary {
  std::string data;
};
struct CloseFrame {
  int code;
  std::string reason;
};
using Outgoing = std::variant<Text, Binary, CloseFrame>;

// Everything but the mutex-guarded record runs on the server's thread.
class Peer final : public TestWebSocketPeer, public std::enable_shared_from_this<Peer> {
 public:
  // The options are copied into the peer, so it does not depend on the caller's object.
  Peer(AnyStream stream, const WebSocketTestServer::Options& options)
      : stream_(std::move(stream)), socket_(stream_), options_(options), delay_(stream_.get_executor()) {}

  // Each step starts the next from its completion handler, and an error at any step ends the peer
  // through finish(). The captured self keeps the peer alive while an operation is pending.
  void start() {
    auto self = shared_from_this();
    stream_.asyncHandshake(false, [self](error_code ec) {
      if (ec) return self->finish();
      http::async_read(self->stream_, self->buffer_, self->request_, [self](error_code ec, std::size_t) {
        if (ec) return self->finish();
        self->recordUpgrade();
        self->delay_.expires_after(self->options_.upgradeDelay);
        self->delay_.async_wait([self](error_code ec) {
          if (ec) return self->finish();
          self->answerUpgrade();
        });
      });
    });
  }

  std::string target() const override {
    std::lock_guard lock(mutex_);
    return target_;
  }
  HttpHeaders upgradeHeaders() const override {
    std::lock_guard lock(mutex_);
    return headers_;
  }
  // Usable before the upgrade is answered: the item waits in outgoing_ until open_ is set.
  void sendText(const std::string& text) override { enqueue(Text{text}); }
  void sendBinary(const std::string& bytes) override { enqueue(Binary{bytes}); }
  void close(int code, const std::string& reason) override { enqueue(CloseFrame{code, reason}); }
  void drop() override {
    // Posted because the stream is in use on the server's thread; closing it makes the pending
    // read or write fail.
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      self->stream_.close();
      self->finish();
    });
  }
  std::vector<ReceivedFrame> frames() const override {
    std::lock_guard lock(mutex_);
    return frames_;
  }
  std::optional<int> clientCloseCode() const override {
    std::lock_guard lock(mutex_);
    return clientCloseCode_;
  }
  std::optional<std::string> clientCloseReason() const override {
    std::lock_guard lock(mutex_);
    return clientCloseReason_;
  }
  bool ended() const override {
    std::lock_guard lock(mutex_);
    return ended_;
  }
  // Called on the server's thread. Cancelling the timer wakes a peer still waiting out
  // upgradeDelay, so a delay of 10 seconds does not hold up the server's destructor.
  void shutdown() {
    delay_.cancel();
    stream_.close();
    finish();
  }

 private:
  void recordUpgrade() {
    std::lock_guard lock(mutex_);
    target_ = std::string(request_.target());
    // Names and values are copied as strings in the order of the request, because the fields are
    // only views into request_.
    for (const auto& field : request_) headers_.push_back({std::string(field.name_string()), std::string(field.value())});
  }

  void answerUpgrade() {
    auto self = shared_from_this();
    if (options_.refuseWithStatus) {
      // async_write keeps a reference to the response, so the handler shares its ownership until
      // the write is over. The 11 stands for HTTP/1.1.
      auto response = std::make_shared<http::response<http::string_body>>(
          static_cast<http::status>(*options_.refuseWithStatus), 11);
      response->body() = "refused";
      response->prepare_payload();
      http::async_write(stream_, *response, [self, response](error_code, std::size_t) {
        self->stream_.close();
        self->finish();
      });
      return;
    }
    // No handshake or idle time-out and no pings: this side never ends a quiet connection by
    // itself.
    socket_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                       websocket::stream_base::none(), false});
    // The request has already been read from the stream, so it is passed in rather than read
    // again.
    socket_.async_accept(request_, [self](error_code ec) {
      if (ec) return self->finish();
      self->open_ = true;
      self->readNext();
      // Sends what was queued before the upgrade, which writeNext() held back while open_ was
      // false.
      self->writeNext();
    });
  }

  void readNext() {
    auto self = shared_from_this();
    // async_read appends to the buffer; without this a frame would begin with the bytes of the one
    // before it.
    readBuffer_.clear();
    socket_.async_read(readBuffer_, [self](error_code ec, std::size_t) {
      if (ec) {
        if (ec == websocket::error::closed) {
          // The guard ends with this block, before finish() locks the same non-recursive mutex.
          std::lock_guard lock(self->mutex_);
          const auto& reason = self->socket_.reason();
          // A close frame without a payload carries no code, so both optionals stay empty, as they
          // do when the connection breaks.
          if (reason.code != websocket::close_code::none) {
            self->clientCloseCode_ = static_cast<int>(reason.code);
            self->clientCloseReason_ = std::string(reason.reason.data(), reason.reason.size());
          }
        }
        return self->finish();
      }
      {
        std::lock_guard lock(self->mutex_);
        self->frames_.push_back({self->socket_.got_binary(), boost::beast::buffers_to_string(self->readBuffer_.data())});
      }
      self->readNext();
    });
  }

  void enqueue(Outgoing item) {
    asio::post(stream_.get_executor(), [self = shared_from_this(), item = std::move(item)]() mutable {
      self->outgoing_.push_back(std::move(item));
      self->writeNext();
    });
  }

  // Starts at most one write, as Beast allows only one at a time. It is called after each enqueue,
  // after the upgrade and after each finished write, so the queue drains in order: with two texts
  // queued, the second starts from the first one's handler.
  void writeNext() {
    if (!open_ || writing_ || outgoing_.empty() || finished_) return;
    writing_ = true;
    // The write refers to this item's bytes, so it must stay in the member until done() runs.
    current_ = std::move(outgoing_.front());
    outgoing_.pop_front();
    auto self = shared_from_this();
    // The default argument lets one handler serve writes, which report a size, and the close,
    // which reports only an error.
    auto done = [self](error_code ec, std::size_t = 0) {
      self->writing_ = false;
      if (ec) return self->finish();
      self->writeNext();
    };
    if (auto* text = std::get_if<Text>(&current_)) {
      socket_.text(true);
      socket_.async_write(asio::buffer(text->data), done);
    } else if (auto* binary = std::get_if<Binary>(&current_)) {
      socket_.binary(true);
      socket_.async_write(asio::buffer(binary->data), done);
    } else {
      const auto& close = std::get<CloseFrame>(current_);
      socket_.async_close(websocket::close_reason(static_cast<websocket::close_code>(close.code), close.reason),
                          [done](error_code ec) { done(ec); });
    }
  }

  // May run more than once for a connection, for example from drop() and then from the read that
  // fails because of it; repeating it changes nothing.
  void finish() {
    finished_ = true;
    std::lock_guard lock(mutex_);
    ended_ = true;
  }

  AnyStream stream_;
  // Refers to stream_, which must therefore be declared before it.
  websocket::stream<AnyStream&> socket_;
  WebSocketTestServer::Options options_;
  asio::steady_timer delay_;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  boost::beast::flat_buffer readBuffer_;
  std::deque<Outgoing> outgoing_;
  Outgoing current_;
  bool open_ = false;
  bool writing_ = false;
  // Read on the server's thread without the lock; ended_ is its counterpart for the test's thread.
  bool finished_ = false;

  mutable std::mutex mutex_;
  std::string target_;
  HttpHeaders headers_;
  std::vector<ReceivedFrame> frames_;
  std::optional<int> clientCloseCode_;
  std::optional<std::string> clientCloseReason_;
  bool ended_ = false;
};

}  // namespace

struct WebSocketTestServer::Impl {
  Mode mode;
  Options options;
  TestCertificates certificates;
  // Declared before the acceptor and the peers, so that it is destroyed after them.
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
  std::thread thread;
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<Peer>> peers;

  void acceptNext() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      // Closing the acceptor ends the loop here, since no further accept is started.
      if (ec) return;
      AnyStream stream = mode == Mode::tls ? AnyStream::tls(std::move(socket), *tls) : AnyStream::plain(std::move(socket));
      auto peer = std::make_shared<Peer>(std::move(stream), options);
      {
        // The test's thread may be copying the list in peers() at this moment.
        std::lock_guard lock(mutex);
        peers.push_back(peer);
      }
      peer->start();
      acceptNext();
    });
  }
};

WebSocketTestServer::WebSocketTestServer(Mode mode, Options options, TestCertificates certificates)
    : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->options = options;
  impl_->certificates = std::move(certificates);
  // The context must exist before the first accept, which dereferences it in tls mode.
  if (mode == Mode::tls) impl_->tls = makeServerTlsContext(impl_->certificates);
  openLoopbackAcceptor(impl_->acceptor);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptNext();
  // Started last, when the state is complete and an accept is pending; with no work queued, run()
  // would return at once.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

WebSocketTestServer::~WebSocketTestServer() {
  // Closing the acceptor and the peers leaves the context without lasting work, so run() returns
  // and the join below can finish.
  asio::post(impl_->io, [impl = impl_.get()] {
    error_code ignored;
    impl->acceptor.close(ignored);
    std::lock_guard lock(impl->mutex);
    for (auto& peer : impl->peers) peer->shutdown();
  });
  impl_->thread.join();
  // Handlers still queued hold the peers; run them down on this thread.
  impl_->io.restart();
  // Without the restart this call would return immediately, because a context that ran out of work
  // stays stopped.
  impl_->io.run();
}

std::uint16_t WebSocketTestServer::port() const { return impl_->port; }

std::string WebSocketTestServer::origin() const {
  return impl_->mode == Mode::tls ? "wss://localhost:" + std::to_string(port())
                                  : "ws://127.0.0.1:" + std::to_string(port());
}

const TestCertificates& WebSocketTestServer::certificates() const { return impl_->certificates; }

std::vector<std::shared_ptr<TestWebSocketPeer>> WebSocketTestServer::peers() const {
  std::lock_guard lock(impl_->mutex);
  return {impl_->peers.begin(), impl_->peers.end()};
}

}  // namespace orvane::platform::testing
