// A network namespace of the test process's own: one veth pair with the
// peers' address on one end (a browser gathers no host candidates on
// loopback alone) and a server's on the other, without any address outside
// the test. The namespace ends with the process.
#pragma once

#include <string>

namespace orvane::rtc::testing {

// Moves the calling process into a new network namespace and sets it up.
// Call before any thread starts (a namespace is per thread). Returns an
// empty text on success, else why it could not be made (no privilege, no
// `ip` tool).
std::string enterPrivateNetwork();

// The peers' address inside the namespace.
inline constexpr const char* kPrivateNetworkAddress = "10.213.0.1";
// An address apart from the peers', for a server (a TURN relay).
inline constexpr const char* kPrivateNetworkServerAddress = "10.213.0.2";

}  // namespace orvane::rtc::testing
