// A coturn TURN server on 127.0.0.1 for integration tests: a random port, a
// temporary configuration, one long-term user; stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <string>

namespace orvane::rtc::testing {

class TurnServer {
 public:
  // Starts turnserver and waits until it answers a STUN binding request.
  // Throws StateError when it cannot be started.
  TurnServer();
  ~TurnServer();
  TurnServer(const TurnServer&) = delete;
  TurnServer& operator=(const TurnServer&) = delete;

  int port() const { return port_; }
  std::string url() const { return "turn:127.0.0.1:" + std::to_string(port_) + "?transport=udp"; }
  static constexpr const char* kUsername = "orvane";
  static constexpr const char* kCredential = "turn-secret";

 private:
  bool answers() const;
  std::string directory_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace orvane::rtc::testing
