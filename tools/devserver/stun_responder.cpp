/*
 * Answers STUN binding requests with the sender's own address and port. The constructor binds a
 * loopback UDP socket and starts a thread running serve, which passes each received datagram to
 * stunBindingAnswer and sends back any answer. stunBindingAnswer works on bytes alone, so it can
 * be used without a socket. The destructor stops the thread through stopping_.
 */
#include "stun_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace orvane::devserver {

namespace {

constexpr std::uint32_t kMagicCookie = 0x2112A442;
constexpr std::size_t kHeaderBytes = 20;
// Larger datagrams are no binding request of an ICE agent.
constexpr std::size_t kMaxRequestBytes = 1500;

// Network byte order: 0x21, 0x12 reads as 0x2112. The caller must make sure that at + 1 is inside
// the vector.
std::uint16_t read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

void put16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
  bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes.push_back(static_cast<std::uint8_t>(value));
}

void put32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  put16(bytes, static_cast<std::uint16_t>(value >> 16));
  put16(bytes, static_cast<std::uint16_t>(value));
}

}  // namespace

std::optional<std::vector<std::uint8_t>> stunBindingAnswer(const std::vector<std::uint8_t>& request,
                                                           std::uint32_t address, std::uint16_t port) {
  if (request.size() < kHeaderBytes || request.size() > kMaxRequestBytes) return std::nullopt;
  if (read16(request, 0) != 0x0001) return std::nullopt;
  const std::uint16_t length = read16(request, 2);
  // The length field leaves out the 20-byte header, so a 28-byte request must say 8. The size
  // check above keeps the subtraction from wrapping.
  if (length != request.size() - kHeaderBytes || length % 4 != 0) return std::nullopt;
  const std::uint32_t cookie = (static_cast<std::uint32_t>(read16(request, 4)) << 16) | read16(request, 6);
  if (cookie != kMagicCookie) return std::nullopt;

  std::vector<std::uint8_t> answer;
  put16(answer, 0x0101);  // binding success
  put16(answer, 12);      // one attribute: XOR-MAPPED-ADDRESS, IPv4
  put32(answer, kMagicCookie);
  // Bytes 8 to 19 are the transaction id, copied back so the client can match the answer to its
  // request.
  answer.insert(answer.end(), request.begin() + 8, request.begin() + kHeaderBytes);
  put16(answer, 0x0020);
  put16(answer, 8);
  put16(answer, 0x0001);
  // The port is mixed with the cookie's upper half: 50000 is 0xC350, and 0xC350 ^ 0x2112 gives
  // 0xE242.
  put16(answer, static_cast<std::uint16_t>(port ^ (kMagicCookie >> 16)));
  put32(answer, address ^ kMagicCookie);
  return answer;
}

StunResponder::StunResponder(std::uint16_t port) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("no UDP socket for the STUN server");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(port);
  socklen_t size = sizeof local;
  // getsockname fills in the port the system chose when port is 0. On failure the socket is closed
  // by hand, since the destructor will not run.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    ::close(socket_);
    throw std::runtime_error("the STUN server cannot use UDP port " + std::to_string(port));
  }
  port_ = ntohs(local.sin_port);
  // Started last, once the socket is bound and port_ is set.
  thread_ = std::thread([this] { serve(); });
}

StunResponder::~StunResponder() {
  // The thread must have ended before the socket is closed, as serve still uses the descriptor. An
  // idle thread notices the flag when its poll of 100 ms runs out.
  stopping_ = true;
  thread_.join();
  ::close(socket_);
}

void StunResponder::serve() {
  // The extra byte exposes oversized datagrams: they arrive cut to 1501 bytes, which
  // stunBindingAnswer refuses.
  std::vector<std::uint8_t> buffer(kMaxRequestBytes + 1);
  while (!stopping_) {
    pollfd ready{socket_, POLLIN, 0};
    // A timeout and an error both go back to the stopping_ check.
    if (::poll(&ready, 1, 100) <= 0) continue;
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t received =
        ::recvfrom(socket_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    if (received <= 0 || size != sizeof from) continue;
    const std::vector<std::uint8_t> request(buffer.begin(), buffer.begin() + received);
    const auto answer = stunBindingAnswer(request, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port));
    if (answer) {
      ::sendto(socket_, answer->data(), answer->size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    }
  }
}

}  // namespace orvane::devserver
