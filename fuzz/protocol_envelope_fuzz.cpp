// Signaling envelopes as they arrive in WebSocket text frames.
#include "fuzz_input.h"
#include "protocol/protocol_envelope.h"

using orvane::protocol::ProtocolEnvelope;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto json = orvane::fuzz::decodeJson(data, size);
  if (!json || !json->isMap()) {
    return 0;
  }
  std::optional<ProtocolEnvelope> envelope;
  try {
    envelope = ProtocolEnvelope::fromJson(json->asMap());
  } catch (const orvane::Exception&) {
    return 0;
  }
  // This second read stands outside the try, so an exception on the envelope's own output leaves
  // the target uncaught and counts as a finding, whereas a refusal of the raw input just ends the
  // run.
  const auto again = ProtocolEnvelope::fromJson(
      orvane::fuzz::throughJsonText(orvane::Value(envelope->toJson())).asMap());
  orvane::fuzz::require(again == *envelope);
  return 0;
}
