// The packets the phone sends on the data channels, as the host reads them:
// a JSON object of at most kMaxPacketBytes whose "kind" names what its
// "message" holds. The host accepts control messages only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/control_message.h"

namespace orvane::session {

inline constexpr const char* kOversizedDataPacketText = "DataChannel payload exceeds 256 KiB";

// Whose session the packets belong to: signals in them are checked against
// it before they are refused.
struct DataPacketParties {
  std::string sessionId;
  std::string hostDeviceId;
  std::optional<std::string> peerDeviceId;
};

// The control message a packet holds; a ProtocolFormatException for any
// other packet (too large, not a JSON object, another kind, a signal, which
// only the client receives) and the control message's own format errors.
protocol::ControlMessage readDataPacket(std::string_view text, const DataPacketParties& parties);

}  // namespace orvane::session
