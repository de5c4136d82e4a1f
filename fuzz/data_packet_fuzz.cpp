// The phone's data-channel packets as the session reads them first: the
// size bound, the "kind" and "message" unwrapping and the refused signal
// branch, for a session whose peer is not known yet and for one whose peer
// is. An input that begins with the byte 4 (which no JSON text does) is
// padded: its second byte places the packet's length near the 256 KiB
// bound, filled with JSON's own whitespace.
#include <algorithm>

#include "fuzz_input.h"
#include "session/transport/utf8_limits.h"
#include "session/webrtc/data_packet.h"
#include "session/webrtc/webrtc_session_limits.h"

namespace {

using orvane::fuzz::require;
using orvane::protocol::ControlMessage;
using namespace orvane::session;

// A packet the session accepts is small enough and holds a control message
// that survives its own writer.
void readPacket(std::string_view text, const DataPacketParties& parties) {
  std::optional<ControlMessage> message;
  try {
    message = readDataPacket(text, parties);
  } catch (const orvane::FormatException&) {
    return;
  }
  require(!exceedsUtf8ByteLimit(text, WebRtcSessionLimits::kMaxPacketBytes));
  const auto again =
      ControlMessage::fromJson(orvane::fuzz::throughJsonText(orvane::Value(message->toJson())).asMap());
  require(again == *message);
}

void readPacket(std::string_view text) {
  readPacket(text, DataPacketParties{"session-1", "host-device", std::nullopt});
  readPacket(text, DataPacketParties{"session-1", "host-device", "phone-device"});
}

orvane::fuzz::ExactBuffer paddedPacket(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvane::fuzz::viewOf(data + 2, size - 2);
  orvane::fuzz::ExactBuffer packet(
      std::max<std::size_t>(WebRtcSessionLimits::kMaxPacketBytes - 128 + data[1], text.size()));
  std::fill(std::copy(text.begin(), text.end(), packet.data()), packet.data() + packet.view().size(), ' ');
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 2 && data[0] == 4) {
    readPacket(paddedPacket(data, size).view());
  } else {
    readPacket(orvane::fuzz::viewOf(data, size));
  }
  return 0;
}
