// Connections that never speak: the server ends them after its deadlines,
// and (run as scripts/run starts it, in its own process with fewer
// descriptors than clients hold connections to it) they do not keep a
// signed request from its answer.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "account/request_ids.h"
#include "certificate_folder.h"
#include "platform/files.h"
#include "platform/testing/child_process.h"
#include "testing/devserver_fixture.h"

namespace orvane::devserver {
namespace {

using namespace std::chrono_literals;

// A TCP connection to 127.0.0.1:port that sends nothing; the kernel
// completes it before the server accepts it.
platform::UniqueFd idleConnection(std::uint16_t port) {
  platform::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!socket.valid() || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("cannot connect to the devserver");
  }
  return socket;
}

using DevServerDeadlineTest = testing::DevServerFixture;

TEST_F(DevServerDeadlineTest, AConnectionThatSaysNothingIsEndedAfterItsDeadline) {
  namespace asio = boost::asio;
  // Only the deadline under test is short, so that the test's own TLS
  // handshake has all the time it needs.
  for (const bool handshake : {false, true}) {
    SCOPED_TRACE(handshake ? "no request after the TLS handshake" : "no TLS handshake");
    start(":memory:", 0, std::nullopt, [handshake](DevServerOptions& options) {
      (handshake ? options.connections.requestTimeout : options.connections.handshakeTimeout) =
          std::chrono::milliseconds(50);
    });
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    asio::ssl::stream<asio::ip::tcp::socket> stream(io, tls);
    stream.next_layer().connect({asio::ip::make_address("127.0.0.1"), server->port()});
    if (handshake) stream.handshake(asio::ssl::stream_base::client);
    // The end of the stream, or none when the server keeps it open longer
    // than a generous wait.
    char byte = 0;
    std::optional<boost::system::error_code> ended;
    const auto onRead = [&](boost::system::error_code error, std::size_t) { ended = error; };
    if (handshake) {
      stream.async_read_some(asio::buffer(&byte, 1), onRead);
    } else {
      stream.next_layer().async_read_some(asio::buffer(&byte, 1), onRead);
    }
    io.run_for(std::chrono::seconds(30));
    ASSERT_TRUE(ended) << "the server keeps the connection";
    EXPECT_TRUE(ended->failed());
  }
}

class DevServerUnderLoadTest : public testing::DevServerFixture {
 protected:
  ~DevServerUnderLoadTest() override { std::filesystem::remove_all(folder); }

  std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                 ("orvane-devserver-load-" + std::to_string(::getpid()));
};

TEST_F(DevServerUnderLoadTest, ASignedRequestIsAnsweredWhileMoreIdleConnectionsThanTheCapAreHeld) {
  // The server may open 128 descriptors; the test holds 200 connections
  // (far under its own limit). The cap is 16, or without one half the
  // server's descriptors.
  constexpr int kIdleConnections = 200;
  const std::vector<std::vector<std::string>> caps{{"--max-connections", "16"}, {}};
  for (const auto& cap : caps) {
    SCOPED_TRACE(cap.empty() ? "the cap the descriptor limit leaves" : "a cap of 16");
    std::filesystem::remove_all(folder);
    std::vector<std::string> argv{
        "prlimit", "--nofile=128:128", "--", ORVANE_DEVSERVER_EXECUTABLE, "--memory", "--port", "0", "--state",
        folder.string()};
    argv.insert(argv.end(), cap.begin(), cap.end());
    platform::testing::ChildProcess server(argv);
    const std::string listening = "orvane-devserver listening on https://127.0.0.1:";
    const auto line = server.waitForLine([&](const std::string& l) { return l.starts_with(listening); }, 60s);
    ASSERT_TRUE(line) << server.report();
    const auto port = static_cast<std::uint16_t>(std::stoi(line->substr(listening.size())));
    ::setenv("SSL_CERT_FILE", (folder / kCaFileName).c_str(), 1);

    std::vector<platform::UniqueFd> idle;
    for (int i = 0; i < kIdleConnections; ++i) idle.push_back(idleConnection(port));

    const auto identity = newIdentity();
    auto client = std::make_shared<account::WorkerAuthApiClient>(
        account::WorkerAuthConfiguration("https://127.0.0.1:" + std::to_string(port)), signerFor(identity),
        std::make_shared<account::IoWorkerAuthHttpTransport>(platform::BeastHttpClient::create()));
    const auto challenge = loop.runUntilComplete(client->createEmailChallenge(
        std::nullopt, "load@example.com", std::nullopt, account::AccountAuthPurpose::signIn,
        account::newWorkerAuthRequestId()));
    EXPECT_FALSE(challenge.challenge.challengeId.empty());
    EXPECT_TRUE(server.waitForLine([](const std::string& l) { return l.starts_with("E-mail code for load@"); }, 30s))
        << server.report();
    EXPECT_TRUE(server.running()) << server.report();
  }
}

}  // namespace
}  // namespace orvane::devserver
