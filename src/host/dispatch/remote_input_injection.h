// Carrying out one input message through the native bridge and reading the
// bridge's refusal as an acknowledgement reason.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "host/bridge_client/pellidor_host_bridge.h"
#include "protocol/control_message.h"

namespace orvane::host {

struct InjectionOutcome {
  // None when the input was applied.
  std::optional<std::string> reason;
  // The selected source's geometry moved: refresh the sources.
  bool refreshSources = false;
  // The Mac became unavailable during the injection: the status to apply.
  std::optional<HostSystemStatus> systemStatus;
  // A failure to show the user.
  std::optional<std::string> errorText;
};

// The native error codes of an injection as an outcome: "geometry_changed",
// "system_unavailable" (with the block reason of its details),
// "input_interrupted", and anything else as "input-failed" with the native
// message (or "Remote input failed.").
InjectionOutcome injectionOutcomeFor(const PlatformException& error);

// Injects the message into the source. statusGeneration reads the
// controller's system-status generation: a "system_unavailable" answer
// carries a status to apply only when no newer status arrived from the
// bridge while the injection ran. Errors that are not channel errors pass.
Future<InjectionOutcome> injectRemoteInput(std::shared_ptr<PellidorHostBridge> bridge, std::string sourceId,
                                           protocol::ControlMessage message,
                                           std::function<std::int64_t()> statusGeneration);

}  // namespace orvane::host
