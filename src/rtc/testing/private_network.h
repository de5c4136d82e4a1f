// Network namespaces of the test's own: one for the test process with one
// veth pair, the peers' address on one end (a browser gathers no host
// candidates on loopback alone) and a server's on the other, without any
// address outside the test; and, inside it, one for a phone, joined by a
// link that can lose packets and be cut. The namespaces end with the
// process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::rtc::testing {

// Moves the calling process into a new network namespace and sets it up.
// Call before any thread starts (a namespace is per thread). Returns an
// empty text on success, else why it could not be made (no privilege, no
// `ip` tool).
std::string enterPrivateNetwork();

// Cuts or restores the private network's loopback, where two peers of one
// process meet: while cut, whatever is sent over it (UDP and TCP alike, as
// ICE may use either) is dropped. Call after enterPrivateNetwork.
void setLoopbackCut(bool cut);

// The peers' address inside the namespace.
inline constexpr const char* kPrivateNetworkAddress = "10.213.0.1";
// An address apart from the peers', for a server (a TURN relay).
inline constexpr const char* kPrivateNetworkServerAddress = "10.213.0.2";

// The phone's own namespace, joined to the caller's by one veth link as a
// phone on Wi-Fi is joined to the computer: the host's address on the
// caller's end, the phone's on the other with a default route through the
// host's. Loss is an nftables `numgen random` rule in each
// end's namespace (this kernel has no netem). Made from inside the private
// network above, as root; the phone's namespace ends with this object.
class PhoneNetwork {
 public:
  // Throws StateError naming the step that failed (no privilege, no `ip`,
  // `nft` or `nsenter`).
  PhoneNetwork();
  ~PhoneNetwork();
  PhoneNetwork(const PhoneNetwork&) = delete;
  PhoneNetwork& operator=(const PhoneNetwork&) = delete;

  // The command line that runs argv inside the phone's namespace.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const;

  // Drops this share (0 to 100 %) of the UDP datagrams that leave either
  // end over the link, each on its own; 0 drops none.
  void setLoss(int percent);

  // Takes the link down at the phone's end; the kernel drops the phone's
  // default route with it.
  void cut();
  // Brings the link up again and restores the phone's default route.
  void restore();

  static constexpr const char* kHostAddress = "10.214.0.1";
  static constexpr const char* kPhoneAddress = "10.214.0.2";

 private:
  void runHere(const std::vector<std::string>& argv) const;
  void runInside(const std::vector<std::string>& argv) const;
  void release();

  // A child process that only holds the phone's namespace open.
  pid_t holder_ = -1;
};

}  // namespace orvane::rtc::testing
