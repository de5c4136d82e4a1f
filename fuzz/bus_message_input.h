// For the targets that read D-Bus messages: a signal whose body is built
// from the input, sealed as one the bus delivered. The first line is the
// body's signature; the bytes after it feed the values in order: one byte
// for y and b, two, four or eight for the numbers, text up to a NUL for s, o
// and g, one byte for an array's length (up to 15) and a signature text
// before a variant's value. sd-bus checks the values it is given as it
// checks those on the wire; a body it refuses is no input.
#pragma once

#include <systemd/sd-bus.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_input.h"

namespace orvane::fuzz {

struct BusMessageRelease {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageRelease>;

namespace bus_input {

class Source {
 public:
  explicit Source(std::string_view bytes) : rest_(bytes) {}
  template <typename T>
  T number() {
    T value{};
    const std::size_t size = std::min(sizeof value, rest_.size());
    std::memcpy(&value, rest_.data(), size);
    rest_.remove_prefix(size);
    return value;
  }
  std::string text() {
    const auto end = rest_.find('\0');
    std::string value(rest_.substr(0, end));
    rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
    return value;
  }

 private:
  std::string_view rest_;
};

inline bool isBasic(char type) { return std::strchr("ybnqiuxtdsog", type) != nullptr && type != '\0'; }

// The length of the single complete type that begins the signature; 0 when
// there is none.
inline std::size_t completeTypeLength(std::string_view signature) {
  if (signature.empty()) return 0;
  const char first = signature.front();
  if (isBasic(first) || first == 'v') return 1;
  if (first == 'a') {
    const std::size_t element = completeTypeLength(signature.substr(1));
    return element == 0 ? 0 : element + 1;
  }
  if (first != '(' && first != '{') return 0;
  const char close = first == '(' ? ')' : '}';
  std::size_t at = 1;
  std::size_t members = 0;
  while (at < signature.size() && signature[at] != close) {
    const std::size_t member = completeTypeLength(signature.substr(at));
    if (member == 0) return 0;
    at += member;
    ++members;
  }
  if (at >= signature.size() || members == 0) return 0;
  if (first == '{' && (members != 2 || !isBasic(signature[1]))) return 0;
  return at + 1;
}

// Appends one value of the complete type; sd-bus's error when it refuses it.
inline int append(sd_bus_message* message, std::string_view type, Source& in) {
  const char first = type.front();
  switch (first) {
    case 'y': {
      const auto value = in.number<std::uint8_t>();
      return sd_bus_message_append_basic(message, 'y', &value);
    }
    case 'b': {
      const int value = in.number<std::uint8_t>() & 1;
      return sd_bus_message_append_basic(message, 'b', &value);
    }
    case 'n':
    case 'q': {
      const auto value = in.number<std::uint16_t>();
      return sd_bus_message_append_basic(message, first, &value);
    }
    case 'i':
    case 'u': {
      const auto value = in.number<std::uint32_t>();
      return sd_bus_message_append_basic(message, first, &value);
    }
    case 'x':
    case 't':
    case 'd': {
      const auto value = in.number<std::uint64_t>();
      return sd_bus_message_append_basic(message, first, &value);
    }
    case 's':
    case 'o':
    case 'g': {
      const std::string value = in.text();
      return sd_bus_message_append_basic(message, first, value.c_str());
    }
    default:
      break;
  }
  std::string contents;
  char container = first;
  if (first == 'v') {
    contents = in.text();
    if (contents.empty() || completeTypeLength(contents) != contents.size()) return -EINVAL;
  } else if (first == 'a') {
    contents = std::string(type.substr(1));
  } else {
    contents = std::string(type.substr(1, type.size() - 2));
    container = first == '(' ? 'r' : 'e';
  }
  int r = sd_bus_message_open_container(message, container, contents.c_str());
  if (r < 0) return r;
  if (first == 'a') {
    const int count = in.number<std::uint8_t>() & 0x0f;
    for (int i = 0; i < count && r >= 0; ++i) r = append(message, contents, in);
  } else if (first == 'v') {
    r = append(message, contents, in);
  } else {
    for (std::string_view rest = contents; !rest.empty() && r >= 0;) {
      const std::size_t member = completeTypeLength(rest);
      r = append(message, rest.substr(0, member), in);
      rest.remove_prefix(member);
    }
  }
  return r < 0 ? r : sd_bus_message_close_container(message);
}

// Appends the body's values: its signature on the first line, the bytes
// after it feeding the values; false when sd-bus refuses them.
inline bool appendBody(sd_bus_message* message, std::string_view body) {
  const auto end = body.find('\n');
  const std::string signature(body.substr(0, end));
  Source values(end == std::string_view::npos ? std::string_view() : body.substr(end + 1));
  for (std::string_view rest = signature; !rest.empty();) {
    const std::size_t member = completeTypeLength(rest);
    if (member == 0 || append(message, rest.substr(0, member), values) < 0) return false;
    rest.remove_prefix(member);
  }
  return true;
}

// A connection that is started but never carries anything: sd-bus makes
// messages only for a started bus.
inline sd_bus* unusedBus() {
  static sd_bus* bus = [] {
    int sockets[2];
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0);
    sd_bus* made = nullptr;
    require(sd_bus_new(&made) >= 0 && sd_bus_set_fd(made, sockets[0], sockets[0]) >= 0 && sd_bus_start(made) >= 0);
    return made;
  }();
  return bus;
}

}  // namespace bus_input

// The signal, positioned at the start of its body; none when the input
// does not make one.
inline BusMessage busMessageOf(std::string_view input) {
  sd_bus_message* made = nullptr;
  if (sd_bus_message_new_signal(bus_input::unusedBus(), &made, "/org/example/Object", "org.example.Interface",
                                "Changed") < 0) {
    return nullptr;
  }
  BusMessage message(made);
  if (!bus_input::appendBody(message.get(), input)) return nullptr;
  if (sd_bus_message_seal(message.get(), 1, 0) < 0 || sd_bus_message_rewind(message.get(), 1) < 0) return nullptr;
  return message;
}

}  // namespace orvane::fuzz
