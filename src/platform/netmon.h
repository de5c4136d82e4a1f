// Which kinds of network interface are active, and when that may have
// changed.
//
// Kinds: "bluetooth", "ethernet", "mobile", "other", "satellite", "vpn",
// "wifi"; ["none"] when no interface but loopback is up with an address.
// On Linux the kinds come from /sys/class/net and the changes from an
// rtnetlink socket (links and IPv4/IPv6 addresses).
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/async/stream.h"

namespace boost::system {
class error_code;
}

namespace orvane::platform {

inline constexpr const char* kDefaultSysfsNetRoot = "/sys/class/net";

// The kind of one interface, read from <sysfsNetRoot>/<name>: wireless →
// "wifi"; tun, tap, WireGuard, PPP → "vpn"; WWAN or raw-IP → "mobile";
// Bluetooth PAN (bnep) → "bluetooth"; Ethernet backed by a device →
// "ethernet"; anything else (bridges, veth, unknown) → "other". Empty for
// loopback, which is never reported.
std::string classifyInterface(const std::filesystem::path& sysfsNetRoot, const std::string& name);

// Sorted, without duplicates; ["none"] when the list is empty after
// classification.
std::vector<std::string> interfaceKinds(const std::filesystem::path& sysfsNetRoot,
                                        const std::vector<std::string>& activeInterfaceNames);

// Whether an rtnetlink datagram holds a link or address change. A
// malformed datagram counts as one: re-reading the state is always safe.
bool reportsChange(const char* data, std::size_t size);

// Names of the interfaces that are up and have at least one address.
std::vector<std::string> activeInterfaceNames();

// The platform's connectivity service.
class NetworkPathSource {
 public:
  virtual ~NetworkPathSource() = default;
  // The kinds active now.
  virtual Future<std::vector<std::string>> currentKinds() = 0;
  // The kinds after each change the system reports (bursts are not merged;
  // the same list may repeat).
  virtual Stream<std::vector<std::string>> changes() = 0;
  // Stops watching; the stream closes.
  virtual void close() = 0;
};

// Watches rtnetlink on the AsioLoop that is current at creation (StateError
// when the current loop is not an AsioLoop). The socket is opened when the
// first listener subscribes to changes() and closed when the last one
// leaves. SocketException when it cannot be opened.
class LinuxNetworkPathSource final : public NetworkPathSource,
                                     public std::enable_shared_from_this<LinuxNetworkPathSource> {
 public:
  static std::shared_ptr<LinuxNetworkPathSource> create(
      std::filesystem::path sysfsNetRoot = kDefaultSysfsNetRoot);
  ~LinuxNetworkPathSource() override;

  Future<std::vector<std::string>> currentKinds() override;
  Stream<std::vector<std::string>> changes() override;
  void close() override;
  // Whether the rtnetlink socket is open (someone listens to changes()).
  bool isWatching() const;

  struct Impl;

 private:
  explicit LinuxNetworkPathSource(std::filesystem::path sysfsNetRoot);
  void readNext();
  void onDatagram(const boost::system::error_code& ec, std::size_t size);
  std::unique_ptr<Impl> impl_;
};

// For tests: kinds set by the test; every set() emits a change.
class FakeNetworkPathSource final : public NetworkPathSource {
 public:
  explicit FakeNetworkPathSource(std::vector<std::string> kinds = {"none"}) : kinds_(std::move(kinds)) {}

  void set(std::vector<std::string> kinds);
  // The next currentKinds() calls fail with this error until cleared.
  void failChecks(std::exception_ptr error) { checkError_ = std::move(error); }
  int checkCount() const { return checkCount_; }
  bool hasListener() const { return changes_.hasListener(); }

  Future<std::vector<std::string>> currentKinds() override;
  Stream<std::vector<std::string>> changes() override { return changes_.stream(); }
  void close() override { changes_.close(); }

 private:
  std::vector<std::string> kinds_;
  std::exception_ptr checkError_;
  int checkCount_ = 0;
  StreamController<std::vector<std::string>> changes_;
};

}  // namespace orvane::platform
