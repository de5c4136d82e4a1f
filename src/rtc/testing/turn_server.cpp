/*
 * Runs a turnserver process for as long as one object lives. The constructor makes a temporary
 * directory, picks a port, writes the configuration, starts the process and then polls it with
 * STUN requests until it answers. The destructor stops the process before it deletes the
 * directory, where the configuration, log and database lie.
 */
#include "rtc/testing/turn_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/errors.h"

namespace orvane::rtc::testing {
namespace {

// Takes numeric IPv4 text only; host names are not resolved and throw.
sockaddr_in endpoint(const std::string& ip, int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, ip.c_str(), &address.sin_addr) != 1) throw StateError("Not an IPv4 address: " + ip);
  return address;
}

// A port the kernel had free a moment ago.
int freeUdpPort(const std::string& ip) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  auto address = endpoint(ip, 0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The bind above asked for port 0, which lets the kernel choose. getsockname writes the chosen
  // port into address in network byte order.
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

TurnServer::TurnServer(std::string address, std::string deniedPeer) : address_(std::move(address)) {
  // mkdtemp replaces the Xs in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/orvane-turn-XXXXXX";
  if (!mkdtemp(pattern)) throw StateError("Could not make a directory for the TURN server");
  directory_ = pattern;
  port_ = freeUdpPort(address_);
  const std::string config = directory_ + "/turnserver.conf";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // append below and before the process reads it.
  std::ofstream(config) << "listening-ip=" << address_ << "\n"
                        << "relay-ip=" << address_ << "\n"
                        << "listening-port=" << port_ << "\n"
                        << "min-port=49152\nmax-port=65535\n"
                        << "lt-cred-mech\nfingerprint\n"
                        << "user=" << kUsername << ":" << kCredential << "\n"
                        << "realm=orvane.test\n"
                        << "allow-loopback-peers\nno-tls\nno-dtls\nno-cli\nno-multicast-peers\n"
                        << "pidfile=" << directory_ << "/turnserver.pid\n"
                        // Its log only in the file: its standard output is a
                        // pipe nobody reads.
                        << "log-file=" << directory_ << "/turnserver.log\nno-stdout-log\n"
                        << "userdb=" << directory_ << "/turndb\n";
  // Append mode matters: a plain ofstream would truncate the settings just written.
  if (!deniedPeer.empty()) std::ofstream(config, std::ios::app) << "denied-peer-ip=" << deniedPeer << "\n";
  try {
    process_ = std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{"turnserver", "-c", config});
  } catch (const FileSystemException&) {
    throw StateError("Could not start turnserver");
  }
  // A silent server costs up to 100 ms in answers() and 50 ms of sleep per try, so it is given up
  // after about 15 s. A process that has exited is noticed after the next failed try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (answers()) return;
    if (!process_->running()) throw StateError("turnserver exited at start-up");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw StateError("turnserver did not answer");
}

TurnServer::~TurnServer() {
  // Stopped first, since the process keeps its files in the directory removed below. The
  // error_code overload keeps a failed removal from throwing out of the destructor.
  process_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

bool TurnServer::answers() const {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // 100,000 microseconds. Without a receive timeout, recv would block for good while nothing
  // listens on the port yet.
  timeval timeout{0, 100000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // A STUN binding request: type 1, length 0, the magic cookie, an id.
  std::array<std::uint8_t, 20> request{0x00, 0x01, 0x00, 0x00, 0x21, 0x12, 0xA4, 0x42, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto address = endpoint(address_, port_);
  sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
  std::array<std::uint8_t, 512> response{};
  const auto received = recv(fd, response.data(), response.size(), 0);
  close(fd);
  // A STUN header is 20 bytes long and type 0x0101 is a binding success. On a timeout recv gives
  // -1, which fails the length test.
  return received >= 20 && response[0] == 0x01 && response[1] == 0x01;
}

}  // namespace orvane::rtc::testing
