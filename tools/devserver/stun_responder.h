// A STUN server for binding requests only, on UDP 127.0.0.1. Without a TURN
// server the devserver still offers an ICE server (Orvane's sessions need
// one), and this answers it: on one machine the mapped address is the
// loopback address the request came from.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

namespace orvane::devserver {

// The success answer to a well-formed binding request from address:port
// (IPv4, host byte order), with its XOR-MAPPED-ADDRESS; none for anything
// else (other messages, a wrong magic cookie, a length that disagrees).
std::optional<std::vector<std::uint8_t>> stunBindingAnswer(const std::vector<std::uint8_t>& request,
                                                           std::uint32_t address, std::uint16_t port);

class StunResponder {
 public:
  // Binds UDP 127.0.0.1:port (0: any free port) and answers on a thread of
  // its own; std::runtime_error when the port cannot be bound.
  explicit StunResponder(std::uint16_t port);
  ~StunResponder();
  StunResponder(const StunResponder&) = delete;
  StunResponder& operator=(const StunResponder&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  int socket_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::devserver
