// Frames as the signaling transport receives them, before the envelope is
// read: the first byte gives the frame's kind (bit 0 binary, bit 1 dropped
// as oversized by the socket, bit 2 padded); a padded frame's second byte
// places its length near the 64 KiB bound, filled with JSON's own
// whitespace, and the rest of the input is the frame's bytes.
#include <algorithm>

#include "fuzz_input.h"
#include "session/transport/websocket_signaling_transport.h"

namespace {

using orvane::fuzz::require;
using orvane::protocol::ProtocolEnvelope;
using orvane::session::SignalingFrame;
using orvane::session::WebSocketSignalingTransport;

SignalingFrame frameOf(const std::uint8_t* data, std::size_t size) {
  SignalingFrame frame;
  if (size == 0) return frame;
  frame.binary = (data[0] & 1) != 0;
  frame.oversized = (data[0] & 2) != 0;
  const bool padded = (data[0] & 4) != 0 && size >= 2;
  const std::size_t skip = padded ? 2 : 1;
  frame.data = orvane::fuzz::textOf(data + skip, size - skip);
  if (padded) {
    const std::size_t length = WebSocketSignalingTransport::kMaxFrameBytes - 128 + data[1];
    frame.data.resize(std::max(length, frame.data.size()), ' ');
  }
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const SignalingFrame frame = frameOf(data, size);
  std::optional<ProtocolEnvelope> envelope;
  try {
    envelope = orvane::session::decodeSignalingFrame(frame);
  } catch (const orvane::FormatException&) {
    return 0;
  }
  require(!frame.oversized && frame.data.size() <= WebSocketSignalingTransport::kMaxFrameBytes);
  const auto again =
      ProtocolEnvelope::fromJson(orvane::fuzz::throughJsonText(orvane::Value(envelope->toJson())).asMap());
  require(again == *envelope);
  return 0;
}
