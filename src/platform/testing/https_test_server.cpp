/*
 * Answers a connection with one scripted response, using blocking sockets, plain or TLS. The
 * constructor opens the listening socket and starts acceptLoop, which registers a SocketGuard for
 * each connection it takes and starts a thread running serve. That thread reads one request
 * through RequestRecorder, stores it, calls the current handler and writes what it returned. One
 * mutex covers the handler, the recorded requests, the connection count, the guards and the
 * stopping flag. The destructor sets that flag, shuts the sockets down to wake blocked threads,
 * and then joins them.
 */
#include "platform/testing/https_test_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>
#include <condition_variable>
#include <list>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/any_stream.h"
#include "platform/testing/test_server_support.h"

namespace orvane::platform::testing {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using net::AnyStream;
using net::error_code;
using net::tcp;

ScriptedResponse ScriptedResponse::text(int status, std::string reason, std::string body) {
  ScriptedResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  return response;
}

namespace {

// Records the request exactly as it arrived: fields in wire order, repeated
// names where they stood.
class RequestRecorder final : public http::basic_parser<true> {
 public:
  // A body over 64 MiB (67,108,864 bytes) makes http::read fail, and serve then ends the
  // connection without recording the request.
  RequestRecorder() { body_limit(kMaxBody); }
  RecordedRequest request;

 private:
  static constexpr std::uint64_t kMaxBody = 64 * 1024 * 1024;

  void on_request_impl(http::verb, boost::beast::string_view method, boost::beast::string_view target, int,
                       error_code&) override {
    request.method = std::string(method);
    request.target = std::string(target);
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code& ec) override {
    ec = http::error::bad_version;
  }
  void on_field_impl(http::field, boost::beast::string_view name, boost::beast::string_view value,
                     error_code&) override {
    request.headers.push_back({std::string(name), std::string(value)});
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  // Chunk contents are joined without their framing, so a chunked request body is recorded like
  // one sent with a Content-Length.
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&) override {
    request.body.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(error_code&) override {}
};

// Chunk sizes go on the wire in hexadecimal without a prefix: 26 becomes 1a.
std::string hex(std::size_t value) {
  std::ostringstream out;
  out << std::hex << value;
  return out.str();
}

}  // namespace

// State shared by the accept thread, the connection threads and the test. io is never run, as the
// operations on it here are blocking calls; it must stay declared before acceptor, which is built
// from it.
struct HttpsTestServer::Impl {
  Mode mode;
  TestCertificates certificates;
  asio::io_context io;
  std::unique_ptr<asio::ssl::context> tls;
  tcp::acceptor acceptor{io};
  std::uint16_t port = 0;

  mutable std::mutex mutex;
  std::condition_variable stopped;
  bool stopping = false;
  ScriptedHandler handler;
  std::vector<RecordedRequest> requests;
  int connections = 0;
  std::list<std::shared_ptr<SocketGuard>> guards;
  std::vector<std::thread> threads;
  std::thread acceptThread;

  // Waits up to d, or until the server stops; false when it stopped.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    return !stopped.wait_for(lock, d, [this] { return stopping; });
  }
  void waitForStop() {
    std::unique_lock lock(mutex);
    stopped.wait(lock, [this] { return stopping; });
  }

  void acceptLoop() {
    for (;;) {
      tcp::socket socket(io);
      error_code ec;
      acceptor.accept(socket, ec);
      // Taken only after accept returns, so a waiting accept blocks nobody. The destructor sets
      // stopping and shuts the guards down under this same mutex: a new connection is either
      // registered in time to be shut down, or dropped here before a thread starts.
      std::lock_guard lock(mutex);
      if (stopping) return;
      if (ec) continue;
      ++connections;
      auto guard = std::make_shared<SocketGuard>(socket.native_handle());
      guards.push_back(guard);
      threads.emplace_back([this, guard, socket = std::move(socket)]() mutable {
        serve(std::move(socket), *guard);
      });
    }
  }

  void serve(tcp::socket socket, SocketGuard& guard) {
    AnyStream stream = mode != Mode::tls ? AnyStream::plain(std::move(socket))
                                          : AnyStream::tls(std::move(socket), *tls);
    // Destroyed before the stream: nobody shuts the descriptor down once it
    // may be closed and reused.
    SocketGuard::ClosedOnExit markClosed{guard};
    if (mode == Mode::silent) {
      waitForStop();
      return;
    }
    error_code ec;
    stream.handshake(false, ec);
    if (ec) return;

    boost::beast::flat_buffer buffer;
    RequestRecorder parser;
    http::read(stream, buffer, parser, ec);
    if (ec) return;
    const RecordedRequest& request = parser.request;

    ScriptedHandler current;
    {
      // The request is stored before any answer is written, so a client that has its answer will
      // find it in requests(). The handler is copied and called outside the lock, so it may itself
      // call setHandler() or requests().
      std::lock_guard lock(mutex);
      requests.push_back(request);
      current = handler;
    }
    const ScriptedResponse response = current ? current(request) : ScriptedResponse{};
    if (response.closeWithoutAnswer) return;
    if (response.hang) {
      waitForStop();
      return;
    }
    if (response.delayBeforeHead.count() > 0 && !pause(response.delayBeforeHead)) return;

    std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " + response.reason + "\r\n";
    for (const auto& header : response.headers) head += header.name + ": " + header.value + "\r\n";
    if (response.chunked) {
      head += "Transfer-Encoding: chunked\r\n";
    } else if (!response.omitContentLength && !hasHeader(response.headers, "content-length")) {
      // declaredLength may disagree with the body: 10 with a body of 5 bytes announces 10 and
      // sends 5, which the client sees as a truncated body.
      head += "Content-Length: " + std::to_string(response.declaredLength.value_or(response.body.size())) + "\r\n";
    }
    head += "\r\n";
    asio::write(stream, asio::buffer(head), ec);
    if (ec) return;

    // A body of 10 bytes with pieceSize 4 goes out as 4, 4 and 2 bytes. With an empty body the
    // step may be 0, but the loop then never starts.
    const std::size_t pieceSize = response.pieceSize == 0 ? response.body.size() : response.pieceSize;
    for (std::size_t offset = 0; offset < response.body.size(); offset += pieceSize) {
      if (offset > 0 && response.pieceDelay.count() > 0 && !pause(response.pieceDelay)) return;
      const std::string piece = response.body.substr(offset, pieceSize);
      const std::string framed = response.chunked ? hex(piece.size()) + "\r\n" + piece + "\r\n" : piece;
      asio::write(stream, asio::buffer(framed), ec);
      if (ec) return;
    }
    // The zero-size chunk ends the body; an empty body consists of it alone.
    if (response.chunked) asio::write(stream, asio::buffer(std::string("0\r\n\r\n")), ec);
    // A close-delimited body ends with TLS's close_notify, unless the test
    // cuts it with a bare FIN.
    if (!ec && response.omitContentLength && !response.chunked && !response.finWithoutCloseNotify) {
      stream.shutdownTls(ec);
    }
  }
};

// The TLS context must be in place before the accept thread starts, because serve uses it without
// a lock. The port is read after binding, when the system has chosen it.
HttpsTestServer::HttpsTestServer(Mode mode, TestCertificates certificates) : impl_(std::make_unique<Impl>()) {
  impl_->mode = mode;
  impl_->certificates = std::move(certificates);
  if (mode == Mode::tls) impl_->tls = makeServerTlsContext(impl_->certificates);
  openLoopbackAcceptor(impl_->acceptor);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([impl = impl_.get()] { impl->acceptLoop(); });
}

// The mutex is released before joining, since the threads need it to see stopping and finish. The
// accept thread is joined first, so that threads no longer grows while the loop goes through it. A
// handler still running is waited for.
HttpsTestServer::~HttpsTestServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& guard : impl_->guards) guard->shutdown();
  }
  impl_->stopped.notify_all();
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptThread.join();
  for (auto& thread : impl_->threads) thread.join();
}

void HttpsTestServer::setHandler(ScriptedHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::uint16_t HttpsTestServer::port() const { return impl_->port; }

std::string HttpsTestServer::origin() const {
  return std::string(impl_->mode == Mode::tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

std::string HttpsTestServer::localhostOrigin() const {
  return std::string(impl_->mode == Mode::tls ? "https" : "http") + "://localhost:" + std::to_string(port());
}

const TestCertificates& HttpsTestServer::certificates() const { return impl_->certificates; }

std::vector<RecordedRequest> HttpsTestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

int HttpsTestServer::connectionCount() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->connections;
}

}  // namespace orvane::platform::testing
