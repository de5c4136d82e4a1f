// The control plane's records as its client reads them from a server's
// answer: room tickets, pairing statuses, refreshed session credentials and
// rotation preparations. The first line names the call
// (control_plane_input.h); the rest is the body of a 200 answer.
#include "control_plane_input.h"
#include "named_reader_input.h"

using orvane::fuzz::control_plane::ControlPlaneException;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = orvane::fuzz::namedReaderInput(data, size);
  if (!input) return 0;
  const std::string_view body = input->bytes;
  // A 200 answer is never a refusal.
  orvane::fuzz::control_plane::answerCall(input->reader, {200, "OK", {}, body.size()}, body,
                                          [](const ControlPlaneException&) { orvane::fuzz::require(false); });
  return 0;
}
