/*
 * Takes a connection through name lookup, TCP connect and TLS handshake, and turns the way each
 * step ended into a typed exception. An operation is bracketed by beginStage(), which arms a
 * deadline, check(), which throws if it failed, and endStage(), which disarms the deadline. An
 * abort or a deadline that passes in mid-operation records its cause and closes the socket;
 * check() reports that cause once the operation has completed. open() does not clean up after a
 * failure, so its caller has to call finish().
 */
#include "platform/beast_transport.h"

#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/http/error.hpp>

namespace orvane::platform::net {

namespace {

struct ResolveResult {
  error_code ec;
  tcp::resolver::results_type results;
};

Future<ResolveResult> resolve(AsioLoop& loop, tcp::resolver& resolver, const HttpUrl& url) {
  Completer<ResolveResult> completer;
  resolver.async_resolve(url.host, std::to_string(url.port),
                         [&loop, completer](error_code ec, tcp::resolver::results_type results) {
                           loop.runTurn([&] { completer.complete(ResolveResult{ec, std::move(results)}); });
                         });
  return completer.future();
}

// An end of stream, a message cut short, a reset and a truncated TLS stream all mean the same to a
// caller. check() asks this only after the opening stages have thrown their own errors.
bool endedByPeer(const error_code& ec) {
  return ec == asio::error::eof || ec == boost::beast::http::error::end_of_stream ||
         ec == boost::beast::http::error::partial_message || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::ssl::error::stream_truncated;
}

}  // namespace

AsioLoop& currentAsioLoop(const char* user) {
  auto* loop = dynamic_cast<AsioLoop*>(&Loop::current());
  if (loop == nullptr) throw StateError(std::string(user) + " needs an AsioLoop");
  return *loop;
}

std::shared_ptr<asio::ssl::context> makeClientTlsContext(const BeastHttpClientOptions& options) {
  auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  // This checks the certificate chain; the host it must belong to is set per stream by
  // setClientPeerName(). With useSystemTrustStore off, only the extra certificates are trust
  // anchors.
  context->set_verify_mode(asio::ssl::verify_peer);
  if (options.useSystemTrustStore) context->set_default_verify_paths();
  for (const auto& pem : options.extraTrustedCaPem) {
    error_code ec;
    context->add_certificate_authority(asio::buffer(pem), ec);
    if (ec) throw ArgumentError("Not a usable CA certificate: " + ec.message());
  }
  return context;
}

Transport::Transport(AsioLoop& loop, std::shared_ptr<asio::ssl::context> tls, HttpUrl url,
                     HttpStageDeadlines deadlines, CancellationToken cancellation,
                     std::shared_ptr<TransportRegistry> registry)
    : loop_(&loop),
      tls_(std::move(tls)),
      url_(std::move(url)),
      deadlines_(deadlines),
      cancellation_(std::move(cancellation)),
      registry_(std::move(registry)),
      resolver_(loop.context()),
      stream_(url_.secure ? AnyStream::tls(tcp::socket(loop.context()), *tls_)
                          : AnyStream::plain(tcp::socket(loop.context()))),
      watchdog_(loop.context()) {
  // The hooks hold a raw this, and a copy of them may outlive the transport, as in the client's
  // close(). Each locks alive before it touches a member, which fails once alive_ is destroyed.
  std::weak_ptr<bool> alive = alive_;
  cancellationRegistration_ = cancellation_.onCancel([this, alive] {
    if (alive.lock()) abort("Connection aborted");
  });
  if (registry_) {
    registryId_ = registry_->nextId++;
    registry_->aborters.emplace(registryId_, [this, alive] {
      if (alive.lock()) abort("The HTTP client was closed");
    });
  }
}

Transport::~Transport() { finish(); }

Task<void> Transport::open(std::shared_ptr<Transport> self) {
  self->beginStage(HttpStage::resolve);
  ResolveResult resolved = co_await resolve(self->loop(), self->resolver_, self->url_);
  self->check(resolved.ec);
  self->endStage();

  self->beginStage(HttpStage::connect);
  IoResult connected = co_await awaitIo(self->loop(), [&](IoCompletion done) {
    // Tries the resolved addresses in turn, all under the one connect deadline.
    asio::async_connect(self->stream_.socket(), resolved.results,
                        [done](error_code ec, const tcp::endpoint&) { done(ec); });
  });
  self->check(connected.ec);
  self->endStage();

  if (!self->url_.secure) co_return;
  self->beginStage(HttpStage::handshake);
  self->stream_.setClientPeerName(self->url_.host);
  IoResult handshaken = co_await awaitIo(self->loop(), [&](IoCompletion done) {
    self->stream_.asyncHandshake(true, [done](error_code ec) { done(ec); });
  });
  self->check(handshaken.ec);
  self->endStage();
}

void Transport::beginStage(HttpStage stage) {
  if (aborted_) throw ConnectionAbortedException(*aborted_);
  if (finished_) throw StateError("The connection is finished");
  stage_ = stage;
  // Cancelling cannot recall a wait handler that is already queued with success. The new
  // generation makes such a handler return instead of closing the connection during the next
  // stage.
  ++watchGeneration_;
  watchdog_.cancel();
  const auto deadline = deadlines_.of(stage);
  if (!deadline) return;
  // Deadlines are points in time, not durations, and reaching one counts as passed: at 12.0 s, a
  // deadline of 12.0 s fails before the operation starts.
  if (loop_->now() >= *deadline) {
    expired_ = stage;
    shutdownTransport();
    throw timeoutError(stage);
  }
  watchdog_.expires_at(*deadline);
  std::weak_ptr<bool> alive = alive_;
  watchdog_.async_wait([this, alive, generation = watchGeneration_](const error_code& ec) {
    if (ec || !alive.lock() || generation != watchGeneration_) return;
    expired_ = stage_;
    shutdownTransport();
  });
}

void Transport::endStage() {
  ++watchGeneration_;
  watchdog_.cancel();
}

void Transport::check(const error_code& ec) {
  // The recorded causes come before ec, which shows an abort or a deadline only as the side effect
  // of a closed socket. They win even over success: a read that completes just as the deadline
  // fires still throws the time-out.
  if (aborted_) throw ConnectionAbortedException(*aborted_);
  if (expired_) throw timeoutError(*expired_);
  if (!ec) return;
  switch (stage_) {
    case HttpStage::resolve:
      throw SocketException("Failed host lookup: '" + url_.host + "' (" + ec.message() + ")");
    case HttpStage::connect:
      throw SocketException("Connection failed (" + ec.message() + "), address = " + url_.host +
                            ", port = " + std::to_string(url_.port));
    case HttpStage::handshake: {
      const std::string failure = stream_.verificationFailure();
      throw HandshakeException(failure.empty() ? "Handshake error (" + ec.message() + ")"
                                               : "CERTIFICATE_VERIFY_FAILED: " + failure);
    }
    default:
      break;
  }
  if (endedByPeer(ec)) throw SocketException("Connection closed by the server (" + ec.message() + ")");
  // bad_version serves only to get at Beast's HTTP error category; other parser errors, such as
  // bad_status, land here too.
  if (ec.category() == boost::beast::http::make_error_code(boost::beast::http::error::bad_version).category()) {
    throw HttpException("Malformed response (" + ec.message() + ")");
  }
  throw SocketException(ec.message());
}

void Transport::abort(const std::string& message) {
  if (finished_ || aborted_) return;
  // Only the first message is kept. The hooks stay registered until finish().
  aborted_ = message;
  shutdownTransport();
}

void Transport::finish() {
  if (finished_) return;
  finished_ = true;
  cancellation_.remove(cancellationRegistration_);
  if (registry_) registry_->aborters.erase(registryId_);
  shutdownTransport();
  watchdog_.cancel();
}

void Transport::shutdownTransport() {
  resolver_.cancel();
  stream_.close();
}

TimeoutException Transport::timeoutError(HttpStage stage) const {
  return TimeoutException("HTTP " + std::string(httpStageName(stage)) + " deadline exceeded");
}

}  // namespace orvane::platform::net
