// Control messages from the phone's data channel.
#include "fuzz_input.h"
#include "protocol/control_message.h"

using orvane::protocol::ControlMessage;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = orvane::fuzz::decodeJson(data, size);
  if (!json || !json->isMap()) {
    return 0;
  }
  std::optional<ControlMessage> message;
  // Only orvane::Exception counts as a refusal; anything else thrown escapes and ends the run as a
  // crash.
  try {
    message = ControlMessage::fromJson(json->asMap());
  } catch (const orvane::Exception&) {
    return 0;
  }
  // This stands outside the try, so an accepted message whose own JSON is refused also crashes.
  const auto again = ControlMessage::fromJson(
      orvane::fuzz::throughJsonText(orvane::Value(message->toJson())).asMap());
  orvane::fuzz::require(again == *message);
  return 0;
}
