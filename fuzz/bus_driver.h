// For the targets that call the program's objects on a bus: this process
// plays the bus daemon on the far end of the program's connection. It
// answers the daemon's own methods (Hello gives the program its unique
// name; names, matches) and calls the program's objects with calls made
// from the input:
//   <object path> <interface> <member>
//   <the body, as bus_message_input.h reads it: signature line, values>
// sd-bus dispatches each call as one from the session bus, checking the
// signature against the object's table, and its reply (or error) comes
// back here.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "bus_message_input.h"
#include "fuzz_input.h"
#include "named_reader_input.h"
#include "platform/bus/bus_connection.h"

namespace orvane::fuzz {

// A call as the first line of the input names it, and its body.
struct BusCall {
  std::string path;
  std::string interface;
  std::string member;
  std::string_view body;
};

// A name as sd-bus takes it: a C string, up to its first NUL.
inline std::string busName(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

inline std::optional<BusCall> busCallOf(const std::uint8_t* data, std::size_t size) {
  const auto input = namedReaderInput(data, size);
  if (!input) return std::nullopt;
  const std::string_view line = input->reader;
  const std::size_t first = line.find(' ');
  const std::size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  return BusCall{busName(line.substr(0, first)), busName(line.substr(first + 1, second - first - 1)),
                 busName(line.substr(second + 1)), input->bytes};
}

// The length of the complete type that begins a valid signature; 0 when
// its arrays or its structures nest deeper than a message may carry.
inline std::size_t nestedTypeLength(std::string_view signature, int arrays = 0, int structures = 0) {
  constexpr int kDeepest = 32;
  const char first = signature.front();
  if (first == 'a') {
    if (arrays == kDeepest) return 0;
    const std::size_t element = nestedTypeLength(signature.substr(1), arrays + 1, structures);
    return element == 0 ? 0 : element + 1;
  }
  if (first != '(' && first != '{') return 1;
  if (structures == kDeepest) return 0;
  const char close = first == '(' ? ')' : '}';
  std::size_t at = 1;
  while (signature[at] != close) {
    const std::size_t member = nestedTypeLength(signature.substr(at), arrays, structures + 1);
    if (member == 0) return 0;
    at += member;
  }
  return at + 1;
}

// Whether sd-bus takes a message whose body has this valid signature: it
// lets a body be built with a longer signature, or deeper nesting, than it
// takes in, and drops such a message on arrival (it refuses even the full
// 255 characters that D-Bus allows).
inline bool receivable(std::string_view signature) {
  constexpr std::size_t kLongest = 254;
  if (signature.size() > kLongest) return false;
  for (std::string_view rest = signature; !rest.empty();) {
    const std::size_t length = nestedTypeLength(rest);
    if (length == 0) return false;
    rest.remove_prefix(length);
  }
  return true;
}

class BusDriver {
 public:
  inline static const char* const kUniqueName = ":1.42";

  // Serves the connection whose other end the program holds.
  explicit BusDriver(int fd) {
    sd_id128_t id{};
    id.bytes[0] = 1;
    sd_bus* made = nullptr;
    require(sd_bus_new(&made) >= 0);
    bus_.reset(made);
    require(sd_bus_set_fd(made, fd, fd) >= 0 && sd_bus_set_server(made, 1, id) >= 0 &&
            sd_bus_set_sender(made, "org.freedesktop.DBus") >= 0 &&
            sd_bus_add_object_vtable(made, nullptr, "/org/freedesktop/DBus", "org.freedesktop.DBus", daemon(),
                                     nullptr) >= 0 &&
            sd_bus_start(made) >= 0);
  }

  sd_bus* get() const { return bus_.get(); }

  // Handles what has arrived; whether anything was.
  bool process() {
    bool any = false;
    while (sd_bus_process(bus_.get(), nullptr) > 0) any = true;
    return any;
  }

  // Calls the program's object as the input says and waits for the answer
  // while pump() lets the program run: whether it answered with a return
  // rather than an error; none when the input makes no call. A call the
  // program never answers is a finding.
  std::optional<bool> call(const BusCall& call, const std::function<void()>& pump) {
    // Nothing a caller sent before has ended the program's connection.
    require(sd_bus_is_open(bus_.get()) > 0);
    // A daemon delivers nothing that claims to come from the receiving
    // connection itself.
    if (call.path == "/org/freedesktop/DBus/Local" || call.interface == "org.freedesktop.DBus.Local") {
      return std::nullopt;
    }
    sd_bus_message* made = nullptr;
    if (sd_bus_message_new_method_call(bus_.get(), &made, kUniqueName, call.path.c_str(), call.interface.c_str(),
                                       call.member.c_str()) < 0) {
      return std::nullopt;
    }
    BusMessage message(made);
    if (!bus_input::appendBody(message.get(), call.body)) return std::nullopt;
    // One the program's side would drop would go unanswered whatever the
    // program does.
    const char* signature = sd_bus_message_get_signature(message.get(), 1);
    if (signature == nullptr || !receivable(signature)) return std::nullopt;
    std::optional<bool> answer;
    sd_bus_slot* slot = nullptr;
    if (sd_bus_call_async(bus_.get(), &slot, message.get(), &BusDriver::answered, &answer, 0) < 0) {
      return std::nullopt;
    }
    for (int round = 0; round < 10000 && !answer; ++round) {
      process();
      pump();
    }
    sd_bus_slot_unref(slot);
    require(answer.has_value());
    return answer;
  }

 private:
  static int answered(sd_bus_message* reply, void* answer, sd_bus_error*) {
    *static_cast<std::optional<bool>*>(answer) = !sd_bus_message_is_method_error(reply, nullptr);
    return 0;
  }

  static int hello(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "s", kUniqueName); }
  // The primary owner of any name asked for, or released from one.
  static int ownName(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, "u", 1u); }
  static int done(sd_bus_message* m, void*, sd_bus_error*) { return sd_bus_reply_method_return(m, ""); }

  static const sd_bus_vtable* daemon() {
    static const sd_bus_vtable table[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Hello", "", "s", hello, 0),
        SD_BUS_METHOD("RequestName", "su", "u", ownName, 0),
        SD_BUS_METHOD("ReleaseName", "s", "u", ownName, 0),
        SD_BUS_METHOD("AddMatch", "s", "", done, 0),
        SD_BUS_METHOD("RemoveMatch", "s", "", done, 0),
        SD_BUS_VTABLE_END};
    return table;
  }

  platform::BusConnection bus_;
};

// The program's connection over a socket pair, started and given its name:
// for objects exported on a connection the target makes. It lives as long
// as the process.
struct BusPair {
  BusPair() {
    int sockets[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) == 0);
    driver.emplace(sockets[0]);
    sd_bus* made = nullptr;
    require(sd_bus_new(&made) >= 0);
    program = made;
    require(sd_bus_set_fd(made, sockets[1], sockets[1]) >= 0 && sd_bus_set_bus_client(made, 1) >= 0 &&
            sd_bus_start(made) >= 0);
    for (int round = 0; round < 1000 && sd_bus_is_ready(made) <= 0; ++round) {
      driver->process();
      processProgram();
    }
    require(sd_bus_is_ready(made) > 0);
  }

  void processProgram() {
    while (sd_bus_process(program, nullptr) > 0) {
    }
  }

  std::optional<BusDriver> driver;
  sd_bus* program = nullptr;
};

// A bus address of the scratch folder's; serve() takes the program's
// connection there and serves it until the program's setup (which waits
// for answers) returns.
class BusListener {
 public:
  explicit BusListener(const std::filesystem::path& socketPath) : path_(socketPath.string()) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    require(listener_ >= 0 && path_.size() < sizeof address.sun_path);
    path_.copy(address.sun_path, path_.size());
    ::unlink(path_.c_str());
    require(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::listen(listener_, 1) == 0);
  }
  ~BusListener() { ::close(listener_); }

  std::string address() const { return "unix:path=" + path_; }

  template <typename Setup>
  auto serve(Setup setup) {
    std::atomic<bool> finished{false};
    std::thread serving([&] {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      require(fd >= 0);
      driver.emplace(fd);
      while (!finished) {
        if (!driver->process()) sd_bus_wait(driver->get(), 10'000);
      }
    });
    auto result = setup();
    finished = true;
    serving.join();
    return result;
  }

  std::optional<BusDriver> driver;

 private:
  std::string path_;
  int listener_ = -1;
};

}  // namespace orvane::fuzz
