// The redirect listener against raw loopback clients that connect and stay
// silent.
#include "platform/account_support/loopback_redirect_listener.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/async/asio_loop.h"
#include "platform/testing/asio_test_support.h"

namespace orvane::platform {
namespace {

using namespace std::chrono_literals;

// A blocking-connect, non-blocking-read client on 127.0.0.1.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawClient() { ::close(fd_); }
  bool connected() const { return connected_; }
  void send(const std::string& text) { ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size())); }
  // Reads what has arrived; true once the listener has closed its side.
  bool ended() {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }
  const std::string& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

int portOf(const LoopbackRedirectListener& listener) {
  const std::string uri = listener.redirectUri();
  const std::size_t colon = uri.rfind(':');
  return std::stoi(uri.substr(colon + 1, uri.find('/', colon) - colon - 1));
}

class LoopbackRedirectListenerTest : public ::testing::Test {
 protected:
  // Runs the loop until the client's connection ends, or gives up after a
  // generous bound.
  bool endsSoon(RawClient& client) {
    const auto giveUp = loop.now() + 20s;
    testing::runUntilTrue(loop, [&] { return client.ended() || loop.now() > giveUp; });
    return client.ended();
  }
  // A complete request answered proves that every connection made before it
  // was accepted: the listener accepts one at a time, in order.
  void answerOneRequest(LoopbackRedirectListener& listener) {
    RawClient probe(portOf(listener));
    ASSERT_TRUE(probe.connected());
    probe.send("GET /callback?state=other HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(endsSoon(probe));
    EXPECT_EQ(probe.received().rfind("HTTP/1.1 404", 0), 0u);
  }

  AsioLoop loop;
};

TEST_F(LoopbackRedirectListenerTest, CloseEndsAcceptedConnections) {
  auto listener = LoopbackRedirectListener::open("state");
  RawClient silent(portOf(*listener));
  RawClient partial(portOf(*listener));
  ASSERT_TRUE(silent.connected() && partial.connected());
  partial.send("GET /callback?state=state HTTP/1.1\r\n");
  answerOneRequest(*listener);
  EXPECT_FALSE(silent.ended());
  listener->close();
  EXPECT_TRUE(endsSoon(silent));
  EXPECT_TRUE(endsSoon(partial));
  EXPECT_FALSE(listener->redirect().isDone());
}

TEST_F(LoopbackRedirectListenerTest, SilentConnectionIsClosedAtItsDeadline) {
  auto listener = LoopbackRedirectListener::open("state", 200ms);
  RawClient silent(portOf(*listener));
  ASSERT_TRUE(silent.connected());
  answerOneRequest(*listener);
  EXPECT_TRUE(endsSoon(silent));
  EXPECT_TRUE(silent.received().empty());
  // The listener still takes the redirect afterwards.
  RawClient browser(portOf(*listener));
  browser.send("GET /callback?state=state&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  const auto query = loop.runUntilComplete(listener->redirect());
  EXPECT_EQ(query.at("code"), "c");
}

}  // namespace
}  // namespace orvane::platform
