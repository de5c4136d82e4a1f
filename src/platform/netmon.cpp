/*
 * Turns the interfaces that are up with an IP address into a sorted list of kinds.
 * activeInterfaceNames() asks the system for names, classifyInterface() reads each one's sysfs
 * directory, and interfaceKinds() merges the results; the sysfs root is a parameter, so tests can
 * point it at a made-up tree. Unreadable sysfs files count as absent and do not raise errors.
 * FakeNetworkPathSource skips the system and replays what a test sets.
 */
#include "platform/netmon.h"

#include <ifaddrs.h>
#include <net/if.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "core/errors.h"

namespace orvane::platform {

namespace {

// ARPHRD_* values from <linux/if_arp.h>.
constexpr int kArpEther = 1;
constexpr int kArpPpp = 512;
constexpr int kArpRawIp = 519;
constexpr int kArpLoopback = 772;
constexpr int kArpNone = 65534;

// The first line of a small sysfs file; empty when it cannot be read.
std::string readLine(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  if (in) std::getline(in, line);
  if (line.size() > 256) line.clear();
  return line;
}

int readType(const std::filesystem::path& dir) {
  const std::string text = readLine(dir / "type");
  // At most six digits keep std::stoi from overflowing. The -1 matches no ARPHRD constant, so a
  // missing type leaves the decision to the name, DEVTYPE and directory entries.
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), ::isdigit)) return -1;
  return std::stoi(text);
}

// The DEVTYPE line of the interface's uevent file.
std::string readDevType(const std::filesystem::path& dir) {
  std::ifstream in(dir / "uevent");
  std::string line;
  for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return {};
}

bool present(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

std::string classifyInterface(const std::filesystem::path& sysfsNetRoot, const std::string& name) {
  // The name becomes one path component; a slash or a dot name would lead to a directory other
  // than the interface's own.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return "other";
  const auto dir = sysfsNetRoot / name;
  const int type = readType(dir);
  if (type == kArpLoopback || name == "lo") return {};

  const std::string devType = readDevType(dir);
  // Wireless goes before the Ethernet test because such cards can also have type 1 and a "device"
  // entry.
  if (devType == "wlan" || present(dir / "wireless") || present(dir / "phy80211")) return "wifi";
  if (devType == "wwan" || type == kArpRawIp || startsWith(name, "wwan")) return "mobile";
  if (devType == "bluetooth" || startsWith(name, "bnep")) return "bluetooth";
  if (devType == "wireguard" || present(dir / "tun_flags") || type == kArpPpp || startsWith(name, "tun") ||
      startsWith(name, "tap") || startsWith(name, "wg") || startsWith(name, "ppp")) {
    return "vpn";
  }
  if (type == kArpNone) return "vpn";
  // Ethernet backed by hardware; bridges, veth pairs and other virtual
  // Ethernet devices have no "device" link.
  if (type == kArpEther && devType.empty() && present(dir / "device")) return "ethernet";
  return "other";
}

std::vector<std::string> interfaceKinds(const std::filesystem::path& sysfsNetRoot,
                                        const std::vector<std::string>& activeInterfaceNames) {
  std::set<std::string> kinds;
  for (const auto& name : activeInterfaceNames) {
    std::string kind = classifyInterface(sysfsNetRoot, name);
    if (!kind.empty()) kinds.insert(std::move(kind));
  }
  if (kinds.empty()) return {"none"};
  return {kinds.begin(), kinds.end()};
}

std::vector<std::string> activeInterfaceNames() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) throw SocketException("Cannot list network interfaces");
  // The system lists one entry per address, so an interface with an IPv4 and an IPv6 address shows
  // up more than once; the set keeps one name.
  std::set<std::string> names;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    // Link-layer entries are skipped, or an interface without an IP address would count as active.
    if (family != AF_INET && family != AF_INET6) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_RUNNING) == 0) continue;
    names.insert(entry->ifa_name);
  }
  ::freeifaddrs(list);
  return {names.begin(), names.end()};
}

void FakeNetworkPathSource::set(std::vector<std::string> kinds) {
  // Stored before the event goes out, so a listener that calls currentKinds() gets the new list;
  // after close() the list still changes but no event is sent.
  kinds_ = kinds;
  if (!changes_.isClosed()) changes_.add(std::move(kinds));
}

Future<std::vector<std::string>> FakeNetworkPathSource::currentKinds() {
  ++checkCount_;
  if (checkError_) return makeFailedFuture<std::vector<std::string>>(checkError_);
  return makeReadyFuture(kinds_);
}

}  // namespace orvane::platform
