/*
 * Tests the STUN answer at two levels. The first test calls stunBindingAnswer directly, comparing
 * a whole answer byte by byte and then trying malformed requests; the second sends the same valid
 * request through a real loopback socket to a running StunResponder.
 */
#include "stun_responder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvane::devserver {
namespace {

// The smallest valid request: type 1, length 0, the magic cookie and the transaction id 1 to 12,
// 20 bytes in all.
std::vector<std::uint8_t> bindingRequest() {
  std::vector<std::uint8_t> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42};
  for (std::uint8_t i = 1; i <= 12; ++i) request.push_back(i);
  return request;
}

TEST(StunBindingAnswer, MapsTheSenderWithTheTransactionIdAndRefusesAnythingElse) {
  const auto answer = stunBindingAnswer(bindingRequest(), 0x7f000001, 50000);
  ASSERT_TRUE(answer);
  const std::vector<std::uint8_t> expected{
      0x01, 0x01, 0x00, 0x0c, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,
      // XOR-MAPPED-ADDRESS: IPv4, 50000 ^ 0x2112, 127.0.0.1 ^ 0x2112A442.
      0x00, 0x20, 0x00, 0x08, 0x00, 0x01, 0xe2, 0x42, 0x5e, 0x12, 0xa4, 0x43};
  EXPECT_EQ(*answer, expected);

  struct Case {
    const char* what;
    std::vector<std::uint8_t> request;
  };
  std::vector<Case> refused{{"too short", {0x00, 0x01, 0x00}}};
  // Changes one byte of a valid request, so that a refusal can be traced to the field it belongs
  // to.
  auto withByte = [](std::size_t at, std::uint8_t value) {
    auto request = bindingRequest();
    request[at] = value;
    return request;
  };
  refused.push_back({"a success answer", withByte(0, 0x01)});
  // Byte 3 is the low half of the length, which now claims 4 bytes after a header that nothing
  // follows.
  refused.push_back({"a length beyond the datagram", withByte(3, 0x04)});
  refused.push_back({"no magic cookie", withByte(4, 0x00)});
  auto odd = bindingRequest();
  // Two bytes are added and the length says 2, so it agrees with the 22-byte datagram and the
  // multiple-of-four rule alone refuses it.
  odd.insert(odd.end(), {0, 0});
  odd[3] = 2;
  refused.push_back({"a length not a multiple of four", odd});
  for (const auto& c : refused) EXPECT_FALSE(stunBindingAnswer(c.request, 0x7f000001, 1)) << c.what;
}

TEST(StunResponder, AnswersARequestOnLoopback) {
  // Port 0 lets the system pick a free port, which port() then reports.
  StunResponder responder(0);
  const int client = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(responder.port());
  const auto request = bindingRequest();
  ASSERT_EQ(::sendto(client, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&server), sizeof server),
            static_cast<ssize_t>(request.size()));
  pollfd ready{client, POLLIN, 0};
  // Waits up to ten seconds, so a missing answer fails the test instead of blocking recv.
  ASSERT_EQ(::poll(&ready, 1, 10000), 1);
  std::uint8_t answer[64];
  // 32 bytes are the 20-byte header, a 4-byte attribute header and its 8-byte value. The buffer is
  // larger, so a longer answer would show up too.
  EXPECT_EQ(::recv(client, answer, sizeof answer, 0), 32);
  EXPECT_EQ(answer[0], 0x01);
  EXPECT_EQ(answer[1], 0x01);
  ::close(client);
}

}  // namespace
}  // namespace orvane::devserver
