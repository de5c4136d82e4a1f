/*
 * Passes one control message to the native bridge and turns a channel error into an outcome the
 * controller can act on. Success gives an outcome with no reason, while errors of other types
 * leave the coroutine as exceptions.
 */
#include "host/dispatch/remote_input_injection.h"

#include "core/errors.h"
#include "host/dispatch/control_ack_reasons.h"

namespace orvane::host {

InjectionOutcome injectionOutcomeFor(const PlatformException& error) {
  const std::string& code = error.code();
  if (code == "geometry_changed") return InjectionOutcome{ack_reason::kGeometryChanged, true, std::nullopt, std::nullopt};
  if (code == "system_unavailable") {
    HostSystemBlockReason reason = HostSystemBlockReason::unknown;
    // Details that aren't a map leave the reason unknown, so a status is still carried.
    if (const ValueMap* details = error.details().ifMap()) reason = hostSystemBlockReasonFromWire(details->get("reason"));
    return InjectionOutcome{ack_reason::kSystemUnavailable, false, HostSystemStatus::unavailable(reason), std::nullopt};
  }
  if (code == "input_interrupted") {
    return InjectionOutcome{ack_reason::kRemoteControlPaused, false, std::nullopt, std::nullopt};
  }
  // A missing and an empty message are treated alike, so the user is never shown a blank error.
  const auto& message = error.platformMessage();
  return InjectionOutcome{ack_reason::kInputFailed, false, std::nullopt,
                          message && !message->empty() ? *message : std::string("Remote input failed.")};
}

Future<InjectionOutcome> injectRemoteInput(std::shared_ptr<PellidorHostBridge> bridge, std::string sourceId,
                                           protocol::ControlMessage message,
                                           std::function<std::int64_t()> statusGeneration) {
  // Read before the call. If it was 4 here and is 5 after the refusal, the refusal's status is
  // dropped but its reason stays.
  const std::int64_t generationAtStart = statusGeneration();
  std::optional<InjectionOutcome> refused;
  try {
    co_await bridge->injectControl(std::move(sourceId), message);
  } catch (const PlatformException& error) {
    refused = injectionOutcomeFor(error);
  }
  if (!refused) co_return InjectionOutcome{};
  // A status the bridge reported since the injection began is newer than
  // what this late refusal says.
  if (refused->systemStatus && statusGeneration() != generationAtStart) refused->systemStatus.reset();
  co_return *refused;
}

}  // namespace orvane::host
