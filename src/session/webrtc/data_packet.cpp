/*
 * Turns the text of one packet into a control message or throws. The checks run in a fixed order:
 * size, JSON syntax, object shape, "message" and finally "kind". Only the "control" kind returns a
 * value; each other path ends in an exception whose text tells the cases apart.
 */
#include "session/webrtc/data_packet.h"

#include "core/errors.h"
#include "core/json.h"
#include "protocol/field_readers.h"
#include "protocol/protocol_envelope.h"
#include "session/transport/utf8_limits.h"
#include "session/webrtc/webrtc_session_limits.h"

namespace orvane::session {

protocol::ControlMessage readDataPacket(std::string_view text, const DataPacketParties& parties) {
  // Done before parsing, so an oversized text is never decoded.
  if (exceedsUtf8ByteLimit(text, WebRtcSessionLimits::kMaxPacketBytes)) {
    throw ProtocolFormatException(kOversizedDataPacketText);
  }
  Value decoded;
  try {
    decoded = parseJson(text);
  } catch (const FormatException& error) {
    // Syntax errors are rethrown as the protocol's own type, so callers see one kind of error for
    // a malformed packet.
    throw ProtocolFormatException(error.message());
  }
  if (!decoded.isMap()) throw ProtocolFormatException("DataChannel packet must be a JSON object");
  const ValueMap& packet = decoded.asMap();
  // Read before the kind is looked at, so a bad "message" is reported even when the kind is
  // unknown.
  const ValueMap message = protocol::stringMap(packet.get("message"), "message");
  const Value& kind = packet.get("kind");
  // Null when "kind" is not a string; such a packet falls through to the unknown kind error.
  const std::string* kindText = kind.ifString();
  if (kindText && *kindText == "control") return protocol::ControlMessage::fromJson(message);
  if (kindText && *kindText == "input-ack") {
    throw ProtocolFormatException("Only the client can receive input acknowledgements");
  }
  if (kindText && *kindText == "signal") {
    const auto envelope = protocol::ProtocolEnvelope::fromJson(message);
    // Every signal is refused, and these checks only choose the text. A signal from the host's own
    // id gets the identity error; with no peerDeviceId set, any other sender in this session gets
    // the "Only the client" error.
    if (envelope.sessionId() == parties.sessionId && envelope.senderDeviceId() != parties.hostDeviceId) {
      if (parties.peerDeviceId && *parties.peerDeviceId != envelope.senderDeviceId()) {
        throw ProtocolFormatException("Data signal identity does not match this session");
      }
      throw ProtocolFormatException("Only the client can receive remote state signals");
    }
    throw ProtocolFormatException("Data signal identity does not match this session");
  }
  throw ProtocolFormatException("Unknown data packet kind");
}

}  // namespace orvane::session
