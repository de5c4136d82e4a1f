/*
 * Tests classification against a temporary directory tree shaped like sysfs, and the fake source
 * on a FakeLoop, so neither depends on the machine's real interfaces. Each sysfs test builds its
 * own FakeSysfs, adds interfaces, then passes root() to the functions under test; the destructor
 * deletes the tree.
 */
#include "platform/netmon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/async/fake/fake_loop.h"

namespace orvane::platform {
namespace {

namespace fs = std::filesystem;

// A /sys/class/net lookalike with one directory per interface.
class FakeSysfs {
 public:
  FakeSysfs() {
    // mkdtemp replaces the X characters in place, so the path has to sit in a writable string.
    std::string pattern = (fs::temp_directory_path() / "orvane-sysfs-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
  }
  ~FakeSysfs() { fs::remove_all(root_); }

  // Adds an interface with the given ARPHRD type, DEVTYPE and extra entries
  // ("wireless", "tun_flags", "device", ...).
  void add(const std::string& name, int type, const std::string& devType = {},
           const std::vector<std::string>& entries = {}) {
    const auto dir = root_ / name;
    fs::create_directories(dir);
    std::ofstream(dir / "type") << type << "\n";
    std::ofstream uevent(dir / "uevent");
    // With no DEVTYPE line the reader returns an empty string, the state a plain Ethernet card
    // must have to be classed as "ethernet".
    if (!devType.empty()) uevent << "DEVTYPE=" << devType << "\n";
    uevent << "INTERFACE=" << name << "\n";
    for (const auto& entry : entries) fs::create_directories(dir / entry);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

TEST(NetworkInterfaceKinds, ClassifiesFromSysfs) {
  FakeSysfs sysfs;
  sysfs.add("lo", 772);
  sysfs.add("wlp2s0", 1, "wlan", {"wireless", "phy80211", "device"});
  sysfs.add("wlan1", 1, "", {"phy80211"});
  sysfs.add("enp3s0", 1, "", {"device"});
  // docker0 and veth12 have Ethernet type 1 but no "device" entry, which tells them apart from
  // enp3s0.
  sysfs.add("docker0", 1, "bridge");
  sysfs.add("veth12", 1);
  sysfs.add("tun0", 65534, "", {"tun_flags"});
  sysfs.add("tap1", 1, "", {"tun_flags"});
  sysfs.add("wg0", 65534, "wireguard");
  sysfs.add("ppp0", 512);
  sysfs.add("wwan0", 519, "wwan");
  // Neither the name nor a DEVTYPE helps here; type 519 alone makes it "mobile".
  sysfs.add("rmnet", 519);
  sysfs.add("bnep0", 1, "bluetooth");
  // "gone" has no directory, so its type reads as -1 and it falls through to "other".
  const std::pair<const char*, const char*> cases[] = {
      {"lo", ""},          {"wlp2s0", "wifi"},  {"wlan1", "wifi"},   {"enp3s0", "ethernet"},
      {"docker0", "other"}, {"veth12", "other"}, {"tun0", "vpn"},     {"tap1", "vpn"},
      {"wg0", "vpn"},      {"ppp0", "vpn"},     {"wwan0", "mobile"}, {"rmnet", "mobile"},
      {"bnep0", "bluetooth"}, {"gone", "other"},
  };
  for (const auto& [name, kind] : cases) EXPECT_EQ(classifyInterface(sysfs.root(), name), kind) << name;
}

TEST(NetworkInterfaceKinds, SortsRemovesDuplicatesAndReportsNone) {
  FakeSysfs sysfs;
  sysfs.add("lo", 772);
  sysfs.add("wlan0", 1, "wlan");
  sysfs.add("eth0", 1, "", {"device"});
  sysfs.add("eth1", 1, "", {"device"});
  sysfs.add("tun0", 65534, "", {"tun_flags"});
  // Two wired cards merge into one entry and the loopback vanishes, so five names give three
  // kinds.
  EXPECT_EQ(interfaceKinds(sysfs.root(), {"wlan0", "tun0", "eth1", "eth0", "lo"}),
            (std::vector<std::string>{"ethernet", "vpn", "wifi"}));
  EXPECT_EQ(interfaceKinds(sysfs.root(), {"lo"}), (std::vector<std::string>{"none"}));
  EXPECT_EQ(interfaceKinds(sysfs.root(), {}), (std::vector<std::string>{"none"}));
}

TEST(FakeNetworkPathSource, ReportsSetKindsAndScriptedFailures) {
  FakeLoop loop;
  FakeNetworkPathSource source({"wifi"});
  std::vector<std::vector<std::string>> seen;
  auto subscription = source.changes().listen([&](const auto& kinds) { seen.push_back(kinds); });
  EXPECT_TRUE(source.hasListener());
  source.set({"ethernet"});
  loop.runUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"ethernet"}}));
  EXPECT_EQ(loop.resultOf(source.currentKinds()), (std::vector<std::string>{"ethernet"}));
  source.failChecks(std::make_exception_ptr(StateError("down")));
  EXPECT_THROW(loop.resultOf(source.currentKinds()), StateError);
  // The failed check counts too, as the counter goes up before the error is tested.
  EXPECT_EQ(source.checkCount(), 2);
}

}  // namespace
}  // namespace orvane::platform
