// The line a second start of the program sends the running instance, and
// what a start makes of its own argument and startup id.
#include "fuzz_input.h"
#include "native/shell/single_instance/instance_message.h"
#include "native/shell/single_instance/startup_message.h"

namespace {

using orvane::fuzz::require;
using orvane::shell::InstanceMessage;

// The reader is exact: a line it accepts is the one its writer makes.
void readLine(std::string_view line) {
  const auto message = orvane::shell::decodeInstanceMessage(line);
  if (message) require(orvane::shell::encodeInstanceMessage(*message) == line);
}

// Whatever a start decides to send must be a line the instance reads back.
void requireSendable(const InstanceMessage& message) {
  require(orvane::shell::decodeInstanceMessage(orvane::shell::encodeInstanceMessage(message)) == message);
}

// A start's argument comes as a std::string and its startup id as a C string.
void readStart(const std::string& text) {
  try {
    requireSendable(orvane::shell::startupMessage({text}, nullptr));
  } catch (const orvane::ArgumentError&) {
  }
  const std::string startupId(text.c_str());
  const InstanceMessage activation = orvane::shell::startupMessage({}, startupId.c_str());
  require(activation.payload == startupId || activation.payload.empty());
  requireSendable(activation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  readLine(orvane::fuzz::viewOf(data, size));
  readStart(orvane::fuzz::textOf(data, size));
  return 0;
}
