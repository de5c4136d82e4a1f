// A coturn TURN server for integration tests, on 127.0.0.1 or an address of
// the test's own network namespace: a random port (UDP and TCP), a
// temporary configuration, one long-term user; stopped when destroyed.
#pragma once

#include <memory>
#include <string>

#include "platform/testing/child_process.h"

namespace orvane::rtc::testing {

class TurnServer {
 public:
  // Starts turnserver and waits until it answers a STUN binding request.
  // Throws StateError when it cannot be started.
  // deniedPeer: an address the server refuses to relay to (so that a peer
  // there must relay itself to be reached), or empty.
  explicit TurnServer(std::string address = "127.0.0.1", std::string deniedPeer = {});
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  int port() const { return port_; }
  // transport: "udp" or "tcp".
  std::string url(const std::string& transport = "udp") const {
    return "turn:" + address_ + ":" + std::to_string(port_) + "?transport=" + transport;
  }
  static constexpr const char* kUsername = "orvane";
  static constexpr const char* kCredential = "turn-secret";

 private:
  bool answers() const;
  std::string address_;
  std::string directory_;
  int port_ = 0;
  std::unique_ptr<platform::testing::ChildProcess> process_;
};

}  // namespace orvane::rtc::testing
