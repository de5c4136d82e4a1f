// A byte stream that is plain TCP or TLS over TCP, chosen at run time.
//
// Internal to the Beast files: Beast's HTTP parser and WebSocket stream are
// instantiated once, on this type, instead of once per transport. It offers
// the asynchronous and synchronous read/write-some operations that Asio and
// Beast expect of a stream, forwarding to one virtual implementation.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>
#include <vector>

namespace orvane::platform::net {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

class AnyStream {
 public:
  using executor_type = asio::any_io_executor;
  using IoHandler = asio::any_completion_handler<void(error_code, std::size_t)>;
  using DoneHandler = asio::any_completion_handler<void(error_code)>;
  using ConstBuffers = std::vector<asio::const_buffer>;

  static AnyStream plain(tcp::socket socket);
  // The context must outlive the stream.
  static AnyStream tls(tcp::socket socket, asio::ssl::context& context);

  AnyStream(AnyStream&&) noexcept;
  AnyStream& operator=(AnyStream&&) noexcept;
  ~AnyStream();

  executor_type get_executor();
  bool isTls() const;
  tcp::socket& socket();

  // Client side of TLS: sends SNI (for a DNS name) and makes the handshake
  // verify the peer's certificate for host (a DNS name or an IP address).
  // Does nothing for a plain stream.
  void setClientPeerName(const std::string& host);
  // The TLS handshake; completes at once for a plain stream.
  void asyncHandshake(bool client, DoneHandler handler);
  void handshake(bool client, error_code& ec);
  // Why certificate verification failed; empty when it did not.
  std::string verificationFailure() const;

  // Ends TLS with a close_notify and waits for the peer's (or its close);
  // does nothing for a plain stream.
  void shutdownTls(error_code& ec);
  // Closes the socket: pending operations complete with operation_aborted.
  void close();

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, asio::mutable_buffer buffer) { readSome(buffer, IoHandler(std::move(handler))); },
        token, firstBuffer(buffers));
  }
  template <class ConstBufferSequence, class Token>
  auto async_write_some(const ConstBufferSequence& buffers, Token&& token) {
    return asio::async_initiate<Token, void(error_code, std::size_t)>(
        [this](auto handler, ConstBuffers list) { writeSome(std::move(list), IoHandler(std::move(handler))); },
        token, gather(buffers));
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers, error_code& ec) {
    return readSomeSync(firstBuffer(buffers), ec);
  }
  template <class MutableBuffers>
  std::size_t read_some(const MutableBuffers& buffers) {
    error_code ec;
    const auto n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers, error_code& ec) {
    return writeSomeSync(gather(buffers), ec);
  }
  template <class ConstBufferSequence>
  std::size_t write_some(const ConstBufferSequence& buffers) {
    error_code ec;
    const auto n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  struct Base;

 private:
  explicit AnyStream(std::unique_ptr<Base> impl);

  template <class MutableBuffers>
  static asio::mutable_buffer firstBuffer(const MutableBuffers& buffers) {
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::mutable_buffer buffer(*it);
      if (buffer.size() > 0) return buffer;
    }
    return {};
  }
  template <class ConstBufferSequence>
  static ConstBuffers gather(const ConstBufferSequence& buffers) {
    ConstBuffers list;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
      asio::const_buffer buffer(*it);
      if (buffer.size() > 0) list.push_back(buffer);
    }
    return list;
  }

  void readSome(asio::mutable_buffer buffer, IoHandler handler);
  void writeSome(ConstBuffers buffers, IoHandler handler);
  std::size_t readSomeSync(asio::mutable_buffer buffer, error_code& ec);
  std::size_t writeSomeSync(const ConstBuffers& buffers, error_code& ec);

  std::unique_ptr<Base> impl_;
};

// Beast's way to close a stream it gives up on.
inline void beast_close_socket(AnyStream& stream) { stream.close(); }

// The WebSocket stream's way to end the connection: close the socket (the
// close handshake has already been done by then).
void teardown(boost::beast::role_type role, AnyStream& stream, error_code& ec);

template <class Handler>
void async_teardown(boost::beast::role_type, AnyStream& stream, Handler&& handler) {
  stream.close();
  asio::post(stream.get_executor(), boost::beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

}  // namespace orvane::platform::net
