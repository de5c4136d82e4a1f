// For the targets that read HTTP answers through the real client: a server
// on 127.0.0.1 that answers each connection with the next bytes it is given,
// exactly as they are (status line, header fields, body, or any part of
// them), then ends its side of the connection. The client reads them as it
// reads any server's answer: a declared length, chunks, or the body up to
// the close, and a connection that closes inside any of them.
//
// One loop, server and port serve every input of a process; the client is
// made per input on the loop.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/async/asio_loop.h"
#include "fuzz_async.h"
#include "platform/http_client.h"

namespace orvane::fuzz {

class LoopbackHttpServer {
 public:
  using tcp = boost::asio::ip::tcp;

  // The loop every target of a process runs on, current from its first use.
  static AsioLoop& loop() {
    static AsioLoop loop;
    [[maybe_unused]] static const bool hooked = (abortOnUnhandledErrors(loop), true);
    return loop;
  }
  static LoopbackHttpServer& instance() {
    static LoopbackHttpServer server(loop());
    return server;
  }

  // The next connection is answered with these bytes; one with no bytes
  // left is closed at once.
  void answer(std::string_view bytes) { answers_.emplace_back(bytes); }

  // The HTTP client on the loop, sending every request to this server
  // whatever its address, as if the name led here and TLS were done.
  static std::shared_ptr<platform::HttpClient> client() {
    return std::make_shared<ToThisServer>(platform::BeastHttpClient::create({{}, false}));
  }

  // Runs the loop until the call has settled (see settledWithin).
  template <typename... Refusals, typename T>
  static bool succeeded(const Future<T>& call) {
    loop().runUntil([&call] { return call.isDone(); });
    return settledWithin<Refusals...>(call);
  }

  // After an input, once the client has let go of every response: runs the
  // loop until every connection has ended, and forgets unused answers.
  void finish() {
    loop().runUntil([this] { return open_ == 0; });
    answers_.clear();
  }

 private:
  explicit LoopbackHttpServer(AsioLoop& loop)
      : acceptor_(loop.context(), tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {
    acceptNext();
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }

  class ToThisServer final : public platform::HttpClient {
   public:
    explicit ToThisServer(std::shared_ptr<platform::HttpClient> client) : client_(std::move(client)) {}
    Future<std::shared_ptr<platform::HttpResponse>> send(platform::HttpRequest request,
                                                         platform::HttpRequestOptions options) override {
      request.url = instance().origin() + platform::HttpUrl::parse(request.url).target;
      return client_->send(std::move(request), std::move(options));
    }
    void close() override { client_->close(); }

   private:
    std::shared_ptr<platform::HttpClient> client_;
  };

  struct Connection {
    explicit Connection(tcp::socket socket) : socket(std::move(socket)) {}
    tcp::socket socket;
    std::string answer;
    char drain[4096];
  };

  void acceptNext() {
    acceptor_.async_accept([this](boost::system::error_code error, tcp::socket socket) {
      require(!error);
      serve(std::make_shared<Connection>(std::move(socket)));
      acceptNext();
    });
  }

  void serve(std::shared_ptr<Connection> connection) {
    ++open_;
    if (!answers_.empty()) {
      connection->answer = std::move(answers_.front());
      answers_.pop_front();
    }
    boost::asio::async_write(connection->socket, boost::asio::buffer(connection->answer),
                             [this, connection](boost::system::error_code, std::size_t) {
                               boost::system::error_code ignored;
                               connection->socket.shutdown(tcp::socket::shutdown_send, ignored);
                               drain(connection);
                             });
  }

  // Reads what the client sent until it closes, so that closing never
  // discards unread bytes (which would reset the connection instead).
  void drain(std::shared_ptr<Connection> connection) {
    connection->socket.async_read_some(boost::asio::buffer(connection->drain),
                                       [this, connection](boost::system::error_code error, std::size_t) {
                                         if (!error) return drain(connection);
                                         boost::system::error_code ignored;
                                         connection->socket.close(ignored);
                                         --open_;
                                       });
  }

  tcp::acceptor acceptor_;
  std::deque<std::string> answers_;
  std::size_t open_ = 0;
};

}  // namespace orvane::fuzz
