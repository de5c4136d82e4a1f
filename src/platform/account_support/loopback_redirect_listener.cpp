/*
 * Accepts loopback connections one after another, reads a request head from each and answers it
 * with a small page. acceptNext() hands an accepted socket to serve() and waits for the next;
 * serve() starts a deadline and a read, checks the head through callbackQuery(), and completes the
 * redirect on the first match. Handlers hold the connection strongly, since its socket and buffers
 * must outlive the operation, but the listener weakly, so pending I/O does not keep it alive. Work
 * that can complete the redirect runs inside a turn of the loop.
 */
#include "platform/account_support/loopback_redirect_listener.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/url/decode_view.hpp>
#include <boost/url/parse.hpp>

#include <set>

#include "core/async/asio_loop.h"

namespace orvane::platform {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Connection {
  // The buffer's maximum makes the read fail once 8192 bytes have arrived without a blank line, so
  // a client cannot make the head grow without limit.
  explicit Connection(asio::io_context& context)
      : socket(context), deadline(context), buffer(LoopbackRedirectListener::kMaxRequestBytes) {}
  // Closing the socket makes its pending read or write finish with an error, and cancelling the
  // timer does the same for its wait. Errors are ignored, so a second call does no harm.
  void close() {
    boost::system::error_code ignored;
    deadline.cancel();
    socket.close(ignored);
  }
  tcp::socket socket;
  asio::steady_timer deadline;
  asio::streambuf buffer;
  // Lives in the connection because async_write borrows the bytes until its handler runs.
  std::string reply;
};

struct LoopbackRedirectListener::Impl {
  Impl(AsioLoop& loop, Duration connectionLimit) : loop(loop), acceptor(loop.context()), connectionLimit(connectionLimit) {}
  AsioLoop& loop;
  tcp::acceptor acceptor;
  Duration connectionLimit;
  // The accepted connections still open, closed with the listener.
  std::set<std::shared_ptr<Connection>> connections;
};

namespace {

// The text goes into the HTML unescaped, so pass fixed wording and not request data.
// Content-Length counts the bytes of the body alone.
std::string page(int status, const char* reason, const char* text) {
  const std::string body = std::string("<!doctype html><title>Orvane</title><p>") + text + "</p>";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\nConnection: close\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

// For "GET /callback?state=s&code=a%2Fb HTTP/1.1" the target runs from index 4, just after "GET ",
// to the next space, and the result is state "s" and code "a/b".
std::optional<std::map<std::string, std::string>> callbackQuery(const std::string& head) {
  const std::string prefix = "GET /callback?";
  const std::size_t lineEnd = head.find("\r\n");
  if (head.rfind(prefix, 0) != 0 || lineEnd == std::string::npos) return std::nullopt;
  const std::size_t targetEnd = head.find(' ', 4);
  if (targetEnd == std::string::npos || targetEnd > lineEnd) return std::nullopt;
  auto parsed = boost::urls::parse_origin_form(std::string_view(head).substr(4, targetEnd - 4));
  if (!parsed) return std::nullopt;
  std::map<std::string, std::string> query;
  for (const auto& param : parsed->encoded_params()) {
    const boost::urls::decode_view key = *param.key;
    const boost::urls::decode_view value = *param.value;
    // Keys are compared after decoding, so "state" and "st%61te" count as the same key and the
    // query is refused.
    if (!query.emplace(std::string(key.begin(), key.end()), std::string(value.begin(), value.end())).second) {
      return std::nullopt;
    }
  }
  return query;
}

std::shared_ptr<LoopbackRedirectListener> LoopbackRedirectListener::open(std::string expectedState,
                                                                         Duration connectionLimit) {
  std::shared_ptr<LoopbackRedirectListener> listener(
      new LoopbackRedirectListener(std::move(expectedState), connectionLimit));
  auto& acceptor = listener->impl_->acceptor;
  // Port 0 lets the system pick a free port; redirectUri() reads the chosen one back from the
  // acceptor.
  const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen();
  // Called here and not in the constructor because weak_from_this() yields an empty pointer until
  // a shared_ptr owns the listener.
  listener->acceptNext();
  return listener;
}

LoopbackRedirectListener::LoopbackRedirectListener(std::string expectedState, Duration connectionLimit)
    : expectedState_(std::move(expectedState)) {
  auto* loop = dynamic_cast<AsioLoop*>(&Loop::current());
  // Sockets need the io_context of an AsioLoop. Throwing here leaves impl_ unset, but the
  // destructor does not run for an object whose constructor threw, so close() never meets the null
  // pointer.
  if (!loop) throw StateError("The loopback redirect listener needs an AsioLoop");
  impl_ = std::make_unique<Impl>(*loop, connectionLimit);
}

LoopbackRedirectListener::~LoopbackRedirectListener() { close(); }

std::string LoopbackRedirectListener::redirectUri() const {
  // Call this before close(): local_endpoint() throws on a closed acceptor.
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) + "/callback";
}

void LoopbackRedirectListener::close() {
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  for (const auto& connection : impl_->connections) connection->close();
  impl_->connections.clear();
}

void LoopbackRedirectListener::acceptNext() {
  auto connection = std::make_shared<Connection>(impl_->loop.context());
  std::weak_ptr<LoopbackRedirectListener> weak = weak_from_this();
  impl_->acceptor.async_accept(connection->socket, [weak, connection](boost::system::error_code error) {
    auto self = weak.lock();
    // A handler already queued when close() ran may still arrive without an error, so the
    // acceptor's state is checked as well.
    if (!self || error == asio::error::operation_aborted || !self->impl_->acceptor.is_open()) return;
    self->impl_->loop.runTurn([&] {
      // A failed accept drops that connection and still goes on to the next.
      if (!error) self->serve(connection);
      self->acceptNext();
    });
  });
}

void LoopbackRedirectListener::serve(std::shared_ptr<Connection> connection) {
  std::weak_ptr<LoopbackRedirectListener> weak = weak_from_this();
  // A browser (or anything else on this machine) that connects and stays
  // silent gets the limit, not the rest of the sign-in.
  impl_->connections.insert(connection);
  connection->deadline.expires_after(impl_->connectionLimit);
  connection->deadline.async_wait([weak, connection](boost::system::error_code error) {
    // An error means the timer was cancelled by Connection::close(), which has already dealt with
    // the connection.
    if (error) return;
    if (auto self = weak.lock()) self->impl_->connections.erase(connection);
    connection->close();
  });
  asio::async_read_until(connection->socket, connection->buffer, "\r\n\r\n",
                         [weak, connection](boost::system::error_code error, std::size_t) {
                           auto self = weak.lock();
                           if (!self) return;
                           // Reached when the client hangs up before the blank line, when the
                           // buffer is full, and when the deadline or the listener closed the
                           // socket.
                           if (error) {
                             self->impl_->connections.erase(connection);
                             connection->close();
                             return;
                           }
                           self->impl_->loop.runTurn([&] {
                             // The read may have taken in bytes beyond the blank line;
                             // callbackQuery() looks no further than the first line.
                             const std::string head(asio::buffers_begin(connection->buffer.data()),
                                                    asio::buffers_end(connection->buffer.data()));
                             const auto query = callbackQuery(head);
                             bool matches = false;
                             if (query) {
                               const auto state = query->find("state");
                               matches = state != query->end() && state->second == self->expectedState_;
                             }
                             // A second request with the right state gets the 404 page too,
                             // because the redirect can be completed once.
                             if (matches && !self->redirect_.isCompleted()) {
                               connection->reply = page(200, "OK", "You can close this window and return to Orvane.");
                               self->redirect_.complete(*query);
                             } else {
                               connection->reply = page(404, "Not Found", "Not found.");
                             }
                             asio::async_write(connection->socket, asio::buffer(connection->reply),
                                               [weak, connection](boost::system::error_code, std::size_t) {
                                                 // The outcome of the write does not matter here: the
                                                 // redirect was completed before it began, and the
                                                 // connection ends either way.
                                                 boost::system::error_code ignored;
                                                 connection->socket.shutdown(tcp::socket::shutdown_both, ignored);
                                                 connection->close();
                                                 if (auto self = weak.lock()) {
                                                   self->impl_->connections.erase(connection);
                                                 }
                                               });
                           });
                         });
}

}  // namespace orvane::platform
