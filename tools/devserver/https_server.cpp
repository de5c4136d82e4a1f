/*
 * Serves HTTP and WebSocket over TLS on a loopback port, with a single thread running all socket
 * callbacks, handlers and timers. An accepted socket needs a place in the pool and becomes a
 * Connection, which loops through reading, handling and answering; an upgrade moves its stream and
 * place into a WebSocketSession that talks to a RelayListener. Sharing one thread spares the
 * handlers any locking, but a slow handler holds up every connection, and other threads must come
 * in through runOnServerThread. Connections and sessions live as long as a pending operation holds
 * a shared pointer to them.
 */
#include "https_server.h"

#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <algorithm>
#include <deque>
#include <future>
#include <thread>

#include "connection_pool.h"
#include "platform/any_stream.h"
#include "platform/testing/test_server_support.h"

namespace orvane::devserver {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using platform::net::AnyStream;
using platform::net::error_code;
using platform::net::tcp;

namespace {

// A body of exactly 262,144 bytes is accepted; a longer one is answered with 413.
constexpr std::uint64_t kMaxRequestBody = 256 * 1024;
constexpr std::uint32_t kMaxRequestHead = 16 * 1024;
constexpr std::size_t kMaxFrame = 256 * 1024;

http::response<http::string_body> httpAnswer(const ServerAnswer& answer, unsigned version, bool keepAlive) {
  http::response<http::string_body> response(static_cast<http::status>(answer.status), version);
  response.set(http::field::server, "orvane-devserver");
  if (!answer.body.empty()) response.set(http::field::content_type, answer.contentType);
  response.set(http::field::cache_control, "no-store");
  response.body() = answer.body;
  response.keep_alive(keepAlive);
  // This derives the Content-Length from the body, so it has to come after the body is set.
  response.prepare_payload();
  return response;
}

// Frames wait in a queue and are written one at a time, because a Beast stream does not allow two
// writes at once. The listener is told of the end once, after a failed read or write, a completed
// close or a failed handshake.
class WebSocketSession final : public RelaySocket, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(AnyStream stream, ConnectionPool::Place place, std::shared_ptr<RelayListener> listener)
      : stream_(std::move(stream)), place_(std::move(place)), socket_(stream_), listener_(std::move(listener)) {}

  void accept(const http::request<http::string_body>& request) {
    // The time limits for the handshake and for idle peers must be set before the accept starts,
    // or they would not cover it.
    socket_.set_option(websocket::stream_base::timeout::suggested(boost::beast::role_type::server));
    socket_.read_message_max(kMaxFrame);
    auto self = shared_from_this();
    socket_.async_accept(request, [self](error_code ec) {
      // A failed handshake also reaches the listener's ended(), so a listener can see ended()
      // without a prior opened().
      if (ec) return self->end();
      // The flag is set before the listener is called, so text it sends from opened() goes out at
      // once. The writeNext() below sends frames queued before the handshake was over and does
      // nothing if a write is already running.
      self->open_ = true;
      self->listener_->opened(self);
      self->readNext();
      self->writeNext();
    });
  }

  void sendText(std::string text) override {
    // Text sent after close() is dropped, while text sent before the handshake completes stays
    // queued.
    if (closing_ || ended_) return;
    outgoing_.push_back(Frame{std::move(text), std::nullopt, {}});
    writeNext();
  }

  void close(int code, std::string reason) override {
    if (closing_ || ended_) return;
    closing_ = true;
    // The close request joins the end of the queue, so texts queued earlier are still sent first.
    outgoing_.push_back(Frame{{}, code, std::move(reason)});
    writeNext();
  }

 private:
  struct Frame {
    std::string text;
    std::optional<int> closeCode;
    std::string reason;
  };

  void readNext() {
    auto self = shared_from_this();
    readBuffer_.clear();
    socket_.async_read(readBuffer_, [self](error_code ec, std::size_t) {
      if (ec) {
        if (ec == websocket::error::closed) {
          const auto code = self->socket_.reason().code;
          // The code is kept only if the peer gave one; otherwise the listener receives an empty
          // value, as it does for a broken connection.
          if (code != websocket::close_code::none) self->peerCloseCode_ = static_cast<int>(code);
        }
        return self->end();
      }
      // A read may complete after the session has ended; its message must not reach a listener
      // that was already told so.
      if (self->ended_) return;
      self->listener_->received(boost::beast::buffers_to_string(self->readBuffer_.data()), self->socket_.got_binary());
      self->readNext();
    });
  }

  void writeNext() {
    if (!open_ || writing_ || outgoing_.empty() || ended_) return;
    writing_ = true;
    // The frame moves into a member because the write refers to its text without copying it, and
    // the text must stay put until the write completes.
    current_ = std::move(outgoing_.front());
    outgoing_.pop_front();
    auto self = shared_from_this();
    if (current_.closeCode) {
      socket_.async_close(
          websocket::close_reason(static_cast<websocket::close_code>(*current_.closeCode), current_.reason),
          [self](error_code) {
            // The session ends whether or not the closing handshake succeeded, so a failing peer
            // cannot keep it alive.
            self->writing_ = false;
            self->end();
          });
      return;
    }
    socket_.text(true);
    socket_.async_write(asio::buffer(current_.text), [self](error_code ec, std::size_t) {
      self->writing_ = false;
      if (ec) return self->end();
      self->writeNext();
    });
  }

  void end() {
    // Closing can make both the pending read and the close operation report back; the second to
    // arrive stops here.
    if (ended_) return;
    ended_ = true;
    place_.release();
    stream_.close();
    listener_->ended(peerCloseCode_);
  }

  AnyStream stream_;
  ConnectionPool::Place place_;
  // This refers to the member stream_, which must therefore be declared earlier and must not move
  // while the session lives.
  websocket::stream<AnyStream&> socket_;
  std::shared_ptr<RelayListener> listener_;
  boost::beast::flat_buffer readBuffer_;
  std::deque<Frame> outgoing_;
  Frame current_;
  std::optional<int> peerCloseCode_;
  bool open_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

// One HTTPS connection: its TLS handshake, then requests one after another
// (kept alive when the client asks), each read and answered within the
// request time; an upgrade hands the stream over to a WebSocketSession.
class Connection final : public ConnectionPool::Idle, public std::enable_shared_from_this<Connection> {
 public:
  Connection(AnyStream stream, const ServerHandlers& handlers, const ConnectionLimits& limits,
             ConnectionPool::Place place)
      : stream_(std::move(stream)),
        handlers_(handlers),
        limits_(limits),
        place_(std::move(place)),
        deadline_(stream_.get_executor()) {}

  // This is separate from the constructor because shared_from_this() works only once a shared
  // pointer owns the object.
  void start() {
    place_.idle(*this);
    armDeadline(limits_.handshakeTimeout);
    auto self = shared_from_this();
    stream_.asyncHandshake(false, [self](error_code ec) {
      if (ec) return self->end();
      self->readRequest();
    });
  }

  void evict() override { end(); }

 private:
  // Ends the connection unless the current step is over within the limit.
  // A deadline that fires after its step has ended is ignored, as the
  // timer's cancellation cannot stop a handler already queued.
  void armDeadline(std::chrono::milliseconds limit) {
    // Each step has its own number. A timer armed at step 3 whose handler is already queued when
    // stopDeadline() moves to step 4 finds the numbers unequal and does nothing. It holds only a
    // weak pointer, so the timer does not prolong the connection's life.
    const std::uint64_t step = ++step_;
    deadline_.expires_after(limit);
    deadline_.async_wait([weak = weak_from_this(), step](error_code ec) {
      auto self = weak.lock();
      if (!ec && self && self->step_ == step) self->end();
    });
  }

  void stopDeadline() {
    ++step_;
    deadline_.cancel();
  }

  void end() {
    stopDeadline();
    place_.release();
    stream_.close();
  }

  void readRequest() {
    place_.idle(*this);
    // The limit also covers the wait for the first byte, so a kept-alive connection that stays
    // silent this long is closed.
    armDeadline(limits_.requestTimeout);
    // A Beast parser handles one message, so each request gets a new one. The buffer is kept, as
    // it may already hold the start of the next request.
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kMaxRequestHead);
    auto self = shared_from_this();
    http::async_read(stream_, buffer_, *parser_, [self](error_code ec, std::size_t) {
      // From here until the next read the place is not idle, so the pool does not evict a
      // connection whose request is being answered.
      self->place_.busy();
      if (ec) {
        if (ec == http::error::body_limit || ec == http::error::header_limit) {
          // The request was not fully parsed, so HTTP version 1.1 is assumed. The connection
          // closes afterwards because the unread rest would be taken for the next request.
          return self->answer(ServerAnswer{413, R"({"error":"The request is too large.","code":"request_too_large"})"},
                              11, false);
        }
        return self->end();
      }
      self->handle(self->parser_->release());
    });
  }

  void handle(http::request<http::string_body> request) {
    ServerRequest incoming{std::string(request.method_string()), std::string(request.target()), {}, request.body()};
    for (const auto& field : request) {
      incoming.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    if (websocket::is_upgrade(request)) {
      UpgradeDecision decision = handlers_.upgrade(incoming);
      if (decision.refusal) return answer(*decision.refusal, request.version(), false);
      // The WebSocket keeps its own time limits.
      stopDeadline();
      // The place moves along while still busy, so the WebSocket keeps counting towards the cap.
      // After the move this connection must not use its stream or place again.
      auto session =
          std::make_shared<WebSocketSession>(std::move(stream_), std::move(place_), std::move(decision.listener));
      session->accept(request);
      return;
    }
    // The handler runs right here on the server thread. The read deadline cannot fire meanwhile,
    // and answer() replaces it with a fresh one for writing.
    answer(handlers_.request(incoming), request.version(), request.keep_alive());
  }

  void answer(const ServerAnswer& answer, unsigned version, bool keepAlive) {
    armDeadline(limits_.requestTimeout);
    auto response = std::make_shared<http::response<http::string_body>>(httpAnswer(answer, version, keepAlive));
    auto self = shared_from_this();
    // The callback captures the response because the write reads from it until it completes.
    http::async_write(stream_, *response, [self, response, keepAlive](error_code ec, std::size_t) {
      if (ec || !keepAlive) return self->end();
      self->readRequest();
    });
  }

  AnyStream stream_;
  const ServerHandlers& handlers_;
  const ConnectionLimits& limits_;
  ConnectionPool::Place place_;
  asio::steady_timer deadline_;
  std::uint64_t step_ = 0;
  boost::beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
};

// The cap, or half the descriptors the process may open when that is less:
// the other half stays for the database, the STUN socket and the rest, so
// that connections never take the last descriptor.
std::size_t connectionCap(std::size_t wanted) {
  // With 256 descriptors and 1,000 wanted, the cap is 128; with 1,024 and 100 wanted, it stays
  // 100. At least one connection is always allowed.
  rlimit descriptors{};
  if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) return wanted;
  return std::max<std::size_t>(1, std::min<std::size_t>(wanted, descriptors.rlim_cur / 2));
}

}  // namespace

// The acceptor and timers use the io_context, so they are declared below it and destroyed before
// it. The thread must be joined by then, since destroying a joinable std::thread terminates the
// program.
struct HttpsServer::Impl {
  explicit Impl(const ConnectionLimits& limits) : limits(limits), pool(connectionCap(limits.maxConnections)) {}

  // Connections refer to these until the io_context, destroyed first,
  // has dropped the last of them.
  std::unique_ptr<asio::ssl::context> tls;
  ServerHandlers handlers;
  const ConnectionLimits limits;
  ConnectionPool pool;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  std::uint16_t port = 0;
  std::vector<std::unique_ptr<asio::steady_timer>> timers;
  std::thread thread;

  // The timer is armed again only after the work returns, so runs never overlap and the work's own
  // duration adds to the period: 200 ms of work every 5 s starts about every 5.2 s.
  void arm(asio::steady_timer& timer, std::chrono::milliseconds period, std::function<void()> work) {
    timer.expires_after(period);
    timer.async_wait([this, &timer, period, work = std::move(work)](error_code ec) mutable {
      if (ec) return;
      work();
      arm(timer, period, std::move(work));
    });
  }

  void acceptNext() {
    acceptor.async_accept([this](error_code ec, tcp::socket socket) {
      // Cancelling the acceptor ends the loop; other errors are retried after a delay.
      if (ec == asio::error::operation_aborted) return;
      if (ec) return acceptLater();
      // Without a place (every connection busy) the socket closes here.
      if (auto place = pool.admit()) {
        std::make_shared<Connection>(AnyStream::tls(std::move(socket), *tls), handlers, limits, std::move(*place))
            ->start();
      }
      acceptNext();
    });
  }

  // Accepting failed (no descriptor left, for example): trying again at once
  // would fail the same way in a busy loop.
  void acceptLater() {
    acceptRetry.expires_after(limits.acceptRetryDelay);
    acceptRetry.async_wait([this](error_code ec) {
      if (!ec) acceptNext();
    });
  }
};

HttpsServer::HttpsServer(const platform::testing::TestCertificates& certificates, std::uint16_t port,
                         ServerHandlers handlers, const ConnectionLimits& limits)
    : impl_(std::make_unique<Impl>(limits)) {
  impl_->tls = platform::testing::makeServerTlsContext(certificates);
  impl_->handlers = std::move(handlers);
  platform::testing::openLoopbackAcceptor(impl_->acceptor, port);
  // The port is read back from the socket because a requested port of 0 lets the system choose
  // one.
  impl_->port = impl_->acceptor.local_endpoint().port();
  // An accept must be pending before the thread starts, as run() returns at once when there is no
  // work. The handlers and TLS context are set by then, so the thread never sees them half built.
  impl_->acceptNext();
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The thread has to be joined before Impl goes, because it runs on the io_context inside it.
HttpsServer::~HttpsServer() {
  stop();
  wait();
}

std::uint16_t HttpsServer::port() const { return impl_->port; }

void HttpsServer::every(std::chrono::milliseconds period, std::function<void()> work) {
  // Capturing work by reference is fine because this call blocks until the timer is armed. The
  // first run comes one full period later.
  runOnServerThread([this, period, &work] {
    impl_->timers.push_back(std::make_unique<asio::steady_timer>(impl_->io));
    impl_->arm(*impl_->timers.back(), period, std::move(work));
  });
}

// Blocks until the work has run and rethrows what it threw in the calling thread. Call it from
// another thread while the server is running: on the server thread it would wait for itself, and
// after stop() the posted work would not run.
void HttpsServer::runOnServerThread(const std::function<void()>& work) {
  std::promise<void> done;
  asio::post(impl_->io, [&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  done.get_future().get();
}

void HttpsServer::wait() {
  // The check allows repeated calls, such as an explicit wait() followed by the destructor's.
  if (impl_->thread.joinable()) impl_->thread.join();
}

// This may be called from any thread and does not wait. Handlers not yet run are dropped along
// with the io_context, so open connections get no orderly close.
void HttpsServer::stop() { impl_->io.stop(); }

}  // namespace orvane::devserver
