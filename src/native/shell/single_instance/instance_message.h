// What a second start of the program tells the running one: to come to the
// front (with the desktop's activation token, when it gave one), or the
// browser's sign-in callback URL. One short line per connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::shell {

struct InstanceMessage {
  enum class Kind { activate, signInCallback };
  Kind kind = Kind::activate;
  // The activation token (may be empty) or the callback URL.
  std::string payload;
  friend bool operator==(const InstanceMessage&, const InstanceMessage&) = default;
};

inline constexpr std::size_t kMaxInstanceMessageBytes = 4096;
inline constexpr std::size_t kMaxActivationTokenBytes = 256;
inline constexpr std::size_t kMaxCallbackUrlBytes = 2048;

// "activate <token>\n" or "callback <url>\n". ArgumentError when the payload
// breaks the rules below.
std::string encodeInstanceMessage(const InstanceMessage& message);

// The message in bytes read from a connection: exactly one line, a known
// kind, a payload of visible ASCII within its limit. None otherwise.
std::optional<InstanceMessage> decodeInstanceMessage(std::string_view bytes);

}  // namespace orvane::shell
