/*
 * Builds network namespaces for tests by running ip, sysctl, nft and nsenter as child processes.
 * enterPrivateNetwork moves the caller into a namespace of its own, while PhoneNetwork keeps
 * another one alive through a forked process that just waits, and links to it by a veth pair.
 * Commands for the phone's side are wrapped by inside, which enters that process's namespace, so
 * they work only while it lives.
 */
#include "rtc/testing/private_network.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/errors.h"

extern char** environ;

namespace orvane::rtc::testing {
namespace {

// True only for exit status 0. The arguments are taken by value because argv needs writable
// characters, and the strings must not change while it points at them.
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

std::string commandLine(const std::vector<std::string>& argv) {
  std::string command;
  for (const auto& part : argv) command += (command.empty() ? "" : " ") + part;
  return command;
}

// The nftables table that drops `percent` % of the UDP datagrams leaving
// through the interface (the table is emptied first; 0 leaves it empty).
std::vector<std::string> lossRules(const std::string& interface, int percent) {
  // "add table" comes before "flush table" because flushing a table that does not exist fails.
  std::string script =
      "add table inet orvane_loss; flush table inet orvane_loss; "
      "add chain inet orvane_loss leaving { type filter hook output priority 0 ; }";
  if (percent > 0) {
    // numgen gives 0 to 99, so 30 drops the values 0 to 29 and 100 drops every datagram.
    script += "; add rule inet orvane_loss leaving oifname " + interface +
              " meta l4proto udp numgen random mod 100 < " + std::to_string(percent) + " drop";
  }
  return {"nft", script};
}

constexpr const char* kHostEnd = "orvane2";
constexpr const char* kPhoneEnd = "orvane3";

}  // namespace

std::string enterPrivateNetwork() {
  // unshare moves the calling thread alone; commands and threads it starts later inherit the
  // namespace. A failed step ends the set-up with a message and leaves the thread in the new
  // namespace; an empty string means success.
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
    if (!run(step)) return "could not run: " + commandLine(step);
  }
  return {};
}

void setLoopbackCut(bool cut) {
  // The table is emptied in both cases, so false lifts the cut and repeated calls do not pile up
  // rules.
  std::string script =
      "add table inet orvane_cut; flush table inet orvane_cut; "
      "add chain inet orvane_cut leaving { type filter hook output priority 0 ; }";
  if (cut) script += "; add rule inet orvane_cut leaving oifname lo drop";
  const std::vector<std::string> command{"nft", script};
  if (!run(command)) throw StateError("Could not run: " + commandLine(command));
}

PhoneNetwork::PhoneNetwork() {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw StateError("pipe failed");
  // The child asks to be killed when its parent ends, which for the kernel is the thread that
  // forks here, so that thread has to live as long as the network is used.
  holder_ = fork();
  if (holder_ == 0) {
    // Only async-signal-safe calls here: the parent may have threads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const char made = unshare(CLONE_NEWNET) == 0 ? 1 : 0;
    if (write(ready[1], &made, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // The parent's write end goes first, or the read would block for ever if the child died without
  // writing.
  close(ready[1]);
  char made = 0;
  const bool heard = holder_ > 0 && read(ready[0], &made, 1) == 1;
  close(ready[0]);
  if (!heard || made != 1) {
    // After a failed fork holder_ is -1, and kill(-1, ...) would signal every process the caller
    // may signal.
    if (holder_ > 0) {
      kill(holder_, SIGKILL);
      waitpid(holder_, nullptr, 0);
    }
    holder_ = -1;
    throw StateError("Could not make the phone's network namespace");
  }
  const std::string phoneNamespace = std::to_string(holder_);
  try {
    runHere({"ip", "link", "add", kHostEnd, "type", "veth", "peer", "name", kPhoneEnd, "netns", phoneNamespace});
    runHere({"ip", "addr", "add", std::string(kHostAddress) + "/24", "dev", kHostEnd});
    runHere({"ip", "link", "set", kHostEnd, "up"});
    runInside({"ip", "link", "set", "lo", "up"});
    runInside({"ip", "addr", "add", std::string(kPhoneAddress) + "/24", "dev", kPhoneEnd});
    restore();
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the holder is ended here.
    release();
    throw;
  }
}

PhoneNetwork::~PhoneNetwork() { release(); }

void PhoneNetwork::release() {
  if (holder_ <= 0) return;
  // Both ends go at once, before the namespace (whose teardown the kernel
  // finishes later), so that another link can be made right after.
  run({"ip", "link", "delete", kHostEnd});
  // The results of run are ignored, as this is also the destructor's path. The phone's loss table
  // goes with its namespace, but the host's has to be emptied.
  run(lossRules(kHostEnd, 0));
  kill(holder_, SIGKILL);
  waitpid(holder_, nullptr, 0);
  holder_ = -1;
}

std::vector<std::string> PhoneNetwork::inside(const std::vector<std::string>& argv) const {
  std::vector<std::string> command{"nsenter", "--net=/proc/" + std::to_string(holder_) + "/ns/net", "--"};
  command.insert(command.end(), argv.begin(), argv.end());
  return command;
}

void PhoneNetwork::setLoss(int percent) {
  if (percent < 0 || percent > 100) throw ArgumentError("A loss is 0 to 100 %");
  // Each side filters what it sends, so both need the rule: at 30 % a datagram and its answer both
  // arrive in 0.7 * 0.7 = 49 % of cases.
  runHere(lossRules(kHostEnd, percent));
  runInside(lossRules(kPhoneEnd, percent));
}

void PhoneNetwork::cut() { runInside({"ip", "link", "set", kPhoneEnd, "down"}); }

void PhoneNetwork::restore() {
  runInside({"ip", "link", "set", kPhoneEnd, "up"});
  // Taking the interface down removes its routes, so the default route is set again; "replace"
  // also works when there is one already.
  runInside({"ip", "route", "replace", "default", "via", kHostAddress});
}

void PhoneNetwork::runHere(const std::vector<std::string>& argv) const {
  if (!run(argv)) throw StateError("Could not run: " + commandLine(argv));
}

void PhoneNetwork::runInside(const std::vector<std::string>& argv) const { runHere(inside(argv)); }

}  // namespace orvane::rtc::testing
