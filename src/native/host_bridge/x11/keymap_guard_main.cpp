// The keymap guard: started by the input poster with a pipe on its standard
// input, it learns which keysym each spare key code is lent before the
// keyboard map changes. When the pipe ends - the poster's process ended,
// however: a crash, SIGKILL, the out-of-memory killer - it leaves the codes
// that still hold what was lent typing nothing again, so that no key types
// a text's character after it, and exits. It exits at once when the X
// connection closes.
//
//   orvane_keymap_guard DISPLAY DEVICE
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <span>
#include <string_view>
#include <variant>

#include "native/host_bridge/x11/keymap_guard_record.h"
#include "native/host_bridge/x11/lent_keys.h"

namespace {

namespace x11 = orvane::native::x11;
using x11::LentKey;
using x11::LentKeyError;
using x11::LentKeysyms;

// The largest XInput device id.
constexpr unsigned int kMaxDevice = 0xffff;
// XkbUseCoreKbd, when the server has no XTest keyboard of its own.
constexpr unsigned int kCoreKeyboard = 0x100;

int closedConnection(Display*) { _exit(0); }

bool parseDevice(std::string_view text, unsigned int& device) {
  const char* end = text.data() + text.size();
  auto [at, error] = std::from_chars(text.data(), end, device);
  return error == std::errc() && at == end && !text.empty() && (device <= kMaxDevice || device == kCoreKeyboard);
}

// Per code, the keysym lent last and the one before it: the poster tells
// before it changes the map, so a change it told of may not have been made.
class Lent {
 public:
  void note(const LentKey& key) {
    auto& [now, before] = keys_[key.code];
    before = now;
    now = key.keysym;
  }
  LentKeysyms keysyms() const {
    LentKeysyms all;
    for (const auto& [code, pair] : keys_) {
      for (unsigned long keysym : pair) {
        if (keysym != 0) all[code].push_back(keysym);
      }
    }
    return all;
  }

 private:
  std::map<unsigned int, std::array<unsigned long, 2>> keys_;
};

}  // namespace

int main(int argc, char** argv) {
  // A terminal's signals go to the whole group the poster's program runs
  // in: the guard outlives them to give the keys back once it has ended.
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  unsigned int device = 0;
  if (argc != 3 || !parseDevice(argv[2], device)) {
    std::fprintf(stderr, "keymap guard: usage: %s DISPLAY DEVICE\n", argc > 0 ? argv[0] : "orvane_keymap_guard");
    return 2;
  }
  Display* display = XOpenDisplay(argv[1]);
  if (display == nullptr) {
    std::fprintf(stderr, "keymap guard: cannot open display %s\n", argv[1]);
    return 1;
  }
  XSetIOErrorHandler(closedConnection);
  Lent lent;
  std::array<std::byte, 64 * x11::kLentKeyRecordSize> buffer;
  std::size_t held = 0;
  int status = 0;
  for (;;) {
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {ConnectionNumber(display), POLLIN, 0}};
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "keymap guard: poll: %s\n", std::strerror(errno));
      status = 1;
      break;
    }
    // The server's events (each change of the map tells every client) are
    // dropped; a closed connection ends the guard in closedConnection.
    if (watched[1].revents != 0) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
      }
    }
    if (watched[0].revents == 0) continue;
    const ssize_t got = read(STDIN_FILENO, buffer.data() + held, buffer.size() - held);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0) {
        std::fprintf(stderr, "keymap guard: read: %s\n", std::strerror(errno));
        status = 1;
      } else if (held != 0) {
        std::fprintf(stderr, "keymap guard: the input ended inside a record\n");
        status = 1;
      }
      break;
    }
    held += static_cast<std::size_t>(got);
    std::size_t used = 0;
    for (; held - used >= x11::kLentKeyRecordSize; used += x11::kLentKeyRecordSize) {
      const auto decoded = x11::decodeLentKey(
          std::span<const std::byte, x11::kLentKeyRecordSize>(buffer.data() + used, x11::kLentKeyRecordSize));
      if (const auto* error = std::get_if<LentKeyError>(&decoded)) {
        std::fprintf(stderr, "keymap guard: %s\n", x11::describe(*error));
        status = 1;
        break;
      }
      lent.note(std::get<LentKey>(decoded));
    }
    if (status != 0) break;
    std::memmove(buffer.data(), buffer.data() + used, held - used);
    held -= used;
  }
  if (!x11::giveBackLentKeys(display, device, lent.keysyms())) {
    std::fprintf(stderr, "keymap guard: cannot give the lent keys back\n");
    status = 1;
  }
  XCloseDisplay(display);
  return status;
}
