/*
 * Turns an instance message into its one-line form and back. Both directions share one payload
 * check, so a line that encoding produces is one that decoding accepts.
 */
#include "native/shell/single_instance/instance_message.h"

#include "core/errors.h"

namespace orvane::shell {
namespace {

bool isVisibleAscii(std::string_view text) {
  for (char c : text) {
    // Space (0x20), newline and NUL fall below the range. Bytes from 0x80 up fail whether char is
    // signed or not: 0xC3 reads as -61 or 195.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

bool validPayload(InstanceMessage::Kind kind, std::string_view payload) {
  if (!isVisibleAscii(payload)) return false;
  if (kind == InstanceMessage::Kind::activate) return payload.size() <= kMaxActivationTokenBytes;
  return !payload.empty() && payload.size() <= kMaxCallbackUrlBytes;
}

const char* kindName(InstanceMessage::Kind kind) {
  return kind == InstanceMessage::Kind::activate ? "activate" : "callback";
}

}  // namespace

std::string encodeInstanceMessage(const InstanceMessage& message) {
  if (!validPayload(message.kind, message.payload)) throw ArgumentError("The instance message cannot be sent");
  return std::string(kindName(message.kind)) + " " + message.payload + "\n";
}

std::optional<InstanceMessage> decodeInstanceMessage(std::string_view bytes) {
  if (bytes.size() > kMaxInstanceMessageBytes || !bytes.ends_with('\n')) return std::nullopt;
  // Only the last newline goes; an earlier one stays in the payload and fails the ASCII check.
  bytes.remove_suffix(1);
  // "activate \n" splits into the kind and an empty payload, while "activate\n" has no space and
  // is refused.
  std::size_t space = bytes.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  std::string_view kind = bytes.substr(0, space);
  std::string_view payload = bytes.substr(space + 1);
  InstanceMessage message;
  if (kind == "activate") {
    message.kind = InstanceMessage::Kind::activate;
  } else if (kind == "callback") {
    message.kind = InstanceMessage::Kind::signInCallback;
  } else {
    return std::nullopt;
  }
  if (!validPayload(message.kind, payload)) return std::nullopt;
  message.payload = std::string(payload);
  return message;
}

}  // namespace orvane::shell
