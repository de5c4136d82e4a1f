// What the running instance reads from its socket: one connection per
// input, which sends the input and closes its writing side. A 0xff byte is
// not sent: it ends one write, and the instance reads what arrived before
// the next.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "native/shell/single_instance/single_instance.h"
#include "platform/files.h"
#include "scratch_folder.h"

namespace {

using orvane::fuzz::require;
using orvane::shell::InstanceMessage;

struct Instance {
  orvane::AsioLoop loop;
  std::vector<InstanceMessage> received;
  std::shared_ptr<orvane::shell::InstanceServer> server = orvane::shell::InstanceServer::listen(
      loop, orvane::fuzz::scratchFolder(), [this](const InstanceMessage& message) { received.push_back(message); },
      orvane::shell::InstanceServerOptions{std::chrono::hours(1)});
};

Instance& instance() {
  static Instance* running = new Instance;
  return *running;
}

orvane::platform::UniqueFd connectToInstance() {
  orvane::platform::UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  require(socket.valid());
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = (orvane::fuzz::scratchFolder() / "instance.sock").string();
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  require(::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0);
  return socket;
}

// Writes the piece while the instance reads, adding what went to sent;
// false once the instance has closed the connection.
bool write(Instance& running, int socket, std::string_view piece, std::string& sent) {
  while (!piece.empty()) {
    const ssize_t n = ::send(socket, piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN) return false;
    if (n > 0) {
      sent += piece.substr(0, static_cast<std::size_t>(n));
      piece.remove_prefix(static_cast<std::size_t>(n));
    }
    running.loop.poll();
  }
  running.loop.poll();
  return true;
}

bool closedByInstance(int socket) {
  char byte = 0;
  const ssize_t n = ::recv(socket, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Instance& running = instance();
  running.received.clear();
  const std::string_view input = orvane::fuzz::viewOf(data, size);
  std::string sent;
  {
    const orvane::platform::UniqueFd socket = connectToInstance();
    for (std::string_view rest = input; !rest.empty();) {
      const std::size_t end = rest.find('\xff');
      const std::string_view piece = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (!write(running, socket.get(), piece, sent)) break;
    }
    ::shutdown(socket.get(), SHUT_WR);
    running.loop.runUntil([&] { return closedByInstance(socket.get()); });
  }
  // At most one message per connection, and only a whole line that was sent.
  require(running.received.size() <= 1);
  for (const InstanceMessage& message : running.received) {
    require(std::string_view(sent).starts_with(orvane::shell::encodeInstanceMessage(message)));
  }
  return 0;
}
