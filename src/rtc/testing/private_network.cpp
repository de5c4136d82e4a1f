#include "rtc/testing/private_network.h"

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace orvane::rtc::testing {
namespace {

bool run(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string enterPrivateNetwork() {
  if (unshare(CLONE_NEWNET) != 0) return std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno);
  const std::vector<std::vector<std::string>> steps = {
      {"ip", "link", "set", "lo", "up"},
      {"ip", "link", "add", "orvane0", "type", "veth", "peer", "name", "orvane1"},
      {"ip", "addr", "add", std::string(kPrivateNetworkAddress) + "/24", "dev", "orvane0"},
      {"ip", "addr", "add", std::string(kPrivateNetworkServerAddress) + "/24", "dev", "orvane1"},
      // libnice sends from the peers' address out of its veth end; the
      // packet comes back in at the other end with a local source address,
      // which the kernel drops unless told to accept it.
      {"sysctl", "-q", "-w", "net.ipv4.conf.all.accept_local=1"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.orvane0.accept_local=1"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.orvane1.accept_local=1"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.all.rp_filter=0"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.orvane0.rp_filter=0"},
      {"sysctl", "-q", "-w", "net.ipv4.conf.orvane1.rp_filter=0"},
      {"ip", "link", "set", "orvane0", "up"},
      {"ip", "link", "set", "orvane1", "up"},
  };
  for (const auto& step : steps) {
    if (!run(step)) {
      std::string command;
      for (const auto& part : step) command += (command.empty() ? "" : " ") + part;
      return "could not run: " + command;
    }
  }
  return {};
}

}  // namespace orvane::rtc::testing
