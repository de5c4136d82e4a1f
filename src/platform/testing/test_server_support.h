// Pieces shared by the blocking test servers.
#pragma once

#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/testing/test_certificates.h"

namespace orvane::platform::testing {

// A server TLS context with the test server certificate and key.
std::unique_ptr<boost::asio::ssl::context> makeServerTlsContext(const TestCertificates& certificates);

// Binds to 127.0.0.1 on the port (an ephemeral one when 0) and listens. A
// fixed port can be bound again at once after a restart.
void openLoopbackAcceptor(boost::asio::ip::tcp::acceptor& acceptor, std::uint16_t port = 0);

// Lets another thread wake a connection thread blocked in a read or write
// without racing the close of its descriptor (which could then belong to
// another socket).
class SocketGuard {
 public:
  explicit SocketGuard(int fd) : fd_(fd) {}
  struct ClosedOnExit {
    SocketGuard& guard;
    ~ClosedOnExit() { guard.closed(); }
  };
  // Called by the connection thread just before its socket is closed.
  void closed() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void shutdown() {
    std::lock_guard lock(mutex_);
    if (open_) ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  std::mutex mutex_;
  int fd_;
  bool open_ = true;
};

}  // namespace orvane::platform::testing
