/*
 * Converts signal types to and from their wire strings through a single table, so both directions
 * stay in agreement. Decoding turns a failed lookup into a format error that carries the rejected
 * value.
 */
#include "protocol/signal_type.h"

#include "core/errors.h"
#include "protocol/wire_enum.h"

namespace orvane::protocol {
namespace {

// The count must match the number of entries. With too few, the array ends in zeroed pairs, and an
// empty string would then decode as hello.
constexpr WireNames<SignalType, 14> kSignalTypeNames{{
    {SignalType::hello, "hello"},
    {SignalType::peerJoined, "peer.joined"},
    {SignalType::offer, "webrtc.offer"},
    {SignalType::answer, "webrtc.answer"},
    {SignalType::iceCandidate, "webrtc.ice-candidate"},
    {SignalType::sourceList, "source.list"},
    {SignalType::sourceThumbnail, "source.thumbnail"},
    {SignalType::selectSource, "source.select"},
    {SignalType::sourceChanged, "source.changed"},
    {SignalType::controlAvailability, "control.availability"},
    {SignalType::hangUp, "session.hang-up"},
    {SignalType::ping, "ping"},
    {SignalType::pong, "pong"},
    {SignalType::error, "error"},
}};

}  // namespace

std::string_view toWire(SignalType type) { return wireNameOf(kSignalTypeNames, type); }

SignalType signalTypeFromWire(const Value& value) {
  if (auto type = enumFromWire(kSignalTypeNames, value)) {
    return *type;
  }
  throw ProtocolFormatException("Unsupported signal type", value);
}

}  // namespace orvane::protocol
