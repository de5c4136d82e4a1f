// The control plane's records as its client reads them from a server's
// answer: room tickets, pairing statuses, refreshed session credentials and
// rotation preparations. The first line names the call
// (control_plane_input.h); the rest is the body of a 200 answer.
#include "control_plane_input.h"

using orvane::fuzz::control_plane::ControlPlaneException;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = orvane::fuzz::viewOf(data, size);
  const std::size_t end = input.find('\n');
  if (end == std::string_view::npos) return 0;
  const std::string_view body = input.substr(end + 1);
  // A 200 answer is never a refusal.
  orvane::fuzz::control_plane::answerCall(input.substr(0, end), {200, "OK", {}, body.size()}, body,
                                          [](const ControlPlaneException&) { orvane::fuzz::require(false); });
  return 0;
}
