/*
 * Puts a plain TCP socket and a TLS session behind one movable type, so callers read and write
 * without knowing which they hold. Reads and writes go through a virtual base, while the TLS-only
 * steps test isTls() and then downcast, and on a plain socket they succeed at once or do nothing.
 * A TLS client calls setClientPeerName, then a handshake, then reads and writes; shutdownTls has
 * to come before close.
 */
#include "platform/any_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>

namespace orvane::platform::net {

struct AnyStream::Base {
  virtual ~Base() = default;
  virtual tcp::socket& socket() = 0;
  // True only for TlsStream: the static_casts to TlsStream below rely on it.
  virtual bool isTls() const = 0;
  // These calls may move fewer bytes than the buffers hold, so a caller goes by the reported count
  // and repeats for the rest.
  virtual void readSome(asio::mutable_buffer buffer, IoHandler handler) = 0;
  virtual void writeSome(ConstBuffers buffers, IoHandler handler) = 0;
  virtual std::size_t readSomeSync(asio::mutable_buffer buffer, error_code& ec) = 0;
  virtual std::size_t writeSomeSync(const ConstBuffers& buffers, error_code& ec) = 0;
};

namespace {

class PlainStream final : public AnyStream::Base {
 public:
  explicit PlainStream(tcp::socket socket) : socket_(std::move(socket)) {}
  tcp::socket& socket() override { return socket_; }
  bool isTls() const override { return false; }
  void readSome(asio::mutable_buffer buffer, AnyStream::IoHandler handler) override {
    socket_.async_read_some(buffer, std::move(handler));
  }
  void writeSome(AnyStream::ConstBuffers buffers, AnyStream::IoHandler handler) override {
    socket_.async_write_some(std::move(buffers), std::move(handler));
  }
  std::size_t readSomeSync(asio::mutable_buffer buffer, error_code& ec) override {
    return socket_.read_some(buffer, ec);
  }
  std::size_t writeSomeSync(const AnyStream::ConstBuffers& buffers, error_code& ec) override {
    return socket_.write_some(buffers, ec);
  }

 private:
  tcp::socket socket_;
};

class TlsStream final : public AnyStream::Base {
 public:
  TlsStream(tcp::socket socket, asio::ssl::context& context) : stream_(std::move(socket), context) {}
  // The raw TCP socket under the TLS layer, for its executor and for closing; bytes written to it
  // directly would bypass encryption.
  tcp::socket& socket() override { return stream_.next_layer(); }
  bool isTls() const override { return true; }
  // A peer that closes without a TLS close_notify ends the stream with
  // stream_truncated, not EOF: a close-delimited body cut that way is
  // incomplete.
  void readSome(asio::mutable_buffer buffer, AnyStream::IoHandler handler) override {
    stream_.async_read_some(buffer, std::move(handler));
  }
  void writeSome(AnyStream::ConstBuffers buffers, AnyStream::IoHandler handler) override {
    stream_.async_write_some(std::move(buffers), std::move(handler));
  }
  std::size_t readSomeSync(asio::mutable_buffer buffer, error_code& ec) override {
    return stream_.read_some(buffer, ec);
  }
  std::size_t writeSomeSync(const AnyStream::ConstBuffers& buffers, error_code& ec) override {
    return stream_.write_some(buffers, ec);
  }
  asio::ssl::stream<tcp::socket>& stream() { return stream_; }

 private:
  asio::ssl::stream<tcp::socket> stream_;
};

}  // namespace

AnyStream::AnyStream(std::unique_ptr<Base> impl) : impl_(std::move(impl)) {}
// Defaulted below the definition of Base because deleting the implementation needs the complete
// type. A moved-from stream has no implementation left, so it may only be destroyed or assigned
// to.
AnyStream::AnyStream(AnyStream&&) noexcept = default;
AnyStream& AnyStream::operator=(AnyStream&&) noexcept = default;
AnyStream::~AnyStream() = default;

AnyStream AnyStream::plain(tcp::socket socket) { return AnyStream(std::make_unique<PlainStream>(std::move(socket))); }

AnyStream AnyStream::tls(tcp::socket socket, asio::ssl::context& context) {
  return AnyStream(std::make_unique<TlsStream>(std::move(socket), context));
}

AnyStream::executor_type AnyStream::get_executor() { return impl_->socket().get_executor(); }
bool AnyStream::isTls() const { return impl_->isTls(); }
tcp::socket& AnyStream::socket() { return impl_->socket(); }

// Must run before the handshake, which sends the server name and applies the checks set here.
void AnyStream::setClientPeerName(const std::string& host) {
  if (!impl_->isTls()) return;
  SSL* ssl = static_cast<TlsStream&>(*impl_).stream().native_handle();
  error_code addressError;
  // Parsing serves only to tell the two kinds of host apart: "localhost" gives an error and is
  // treated as a DNS name, while an IP literal parses.
  asio::ip::make_address(host, addressError);
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  // Refuses a wildcard that is only part of a label, as in "f*.example.com"; "*.example.com" still
  // matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (addressError) {
    // A DNS name: announce it (SNI) and require it in the certificate.
    SSL_set_tlsext_host_name(ssl, host.c_str());
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
  } else {
    // SNI carries DNS names only, so none is sent; the certificate must list this IP address
    // itself.
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  }
  // Without SSL_VERIFY_PEER a client would finish the handshake even when the chain or name check
  // failed.
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
}

void AnyStream::asyncHandshake(bool client, DoneHandler handler) {
  if (!impl_->isTls()) {
    // Posted rather than called directly, so the handler does not run before asyncHandshake
    // returns, just as on the TLS path.
    asio::post(get_executor(), boost::beast::bind_front_handler(std::move(handler), error_code{}));
    return;
  }
  static_cast<TlsStream&>(*impl_).stream().async_handshake(
      client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server, std::move(handler));
}

void AnyStream::handshake(bool client, error_code& ec) {
  // Clears any earlier error first, so a plain stream reports success.
  ec = {};
  if (!impl_->isTls()) return;
  static_cast<TlsStream&>(*impl_).stream().handshake(
      client ? asio::ssl::stream_base::client : asio::ssl::stream_base::server, ec);
}

// An empty result means no verification error is recorded, not that a certificate was checked: a
// plain stream gives it too, and so does OpenSSL when the peer sent no certificate.
std::string AnyStream::verificationFailure() const {
  if (!impl_->isTls()) return {};
  SSL* ssl = static_cast<TlsStream&>(*impl_).stream().native_handle();
  const long result = SSL_get_verify_result(ssl);
  if (result == X509_V_OK) return {};
  return X509_verify_cert_error_string(result);
}

// Sends close_notify and waits for the peer's, so it can block.
void AnyStream::shutdownTls(error_code& ec) {
  ec = {};
  if (impl_->isTls()) static_cast<TlsStream&>(*impl_).stream().shutdown(ec);
}

// Sends no close_notify. Errors are dropped because the peer may already have disconnected;
// operations still pending on the socket end with operation_aborted.
void AnyStream::close() {
  error_code ignored;
  impl_->socket().shutdown(tcp::socket::shutdown_both, ignored);
  impl_->socket().close(ignored);
}

void AnyStream::readSome(asio::mutable_buffer buffer, IoHandler handler) {
  impl_->readSome(buffer, std::move(handler));
}
void AnyStream::writeSome(ConstBuffers buffers, IoHandler handler) {
  impl_->writeSome(std::move(buffers), std::move(handler));
}
std::size_t AnyStream::readSomeSync(asio::mutable_buffer buffer, error_code& ec) {
  return impl_->readSomeSync(buffer, ec);
}
std::size_t AnyStream::writeSomeSync(const ConstBuffers& buffers, error_code& ec) {
  return impl_->writeSomeSync(buffers, ec);
}

// The hook Beast's WebSocket stream finds by argument-dependent lookup to end a connection. Either
// role just closes the socket, without a TLS shutdown, and success is reported.
void teardown(boost::beast::role_type, AnyStream& stream, error_code& ec) {
  ec = {};
  stream.close();
}

}  // namespace orvane::platform::net
