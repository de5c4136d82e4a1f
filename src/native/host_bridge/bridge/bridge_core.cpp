/*
 * Joins the bridge's shared state to its error and log rules: a missing geometry version becomes a
 * thrown error, and a diagnostics fact becomes at most one log line.
 */
#include "native/host_bridge/bridge/bridge_core.h"

#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

// The desktop is held by reference and must outlive the core.
BridgeCore::BridgeCore(Desktop& desktop, BridgeOptions options)
    : desktop(desktop),
      geometry(options.geometrySeed),
      diagnostics(options.diagnosticsEnabled, options.diagnosticsSalt),
      ownProcessId(options.ownProcessId),
      log_(options.log ? std::move(options.log) : std::make_shared<StandardErrorSink>()) {}

void BridgeCore::diagnose(const std::string& event, const std::optional<std::string>& sourceId,
                          const SourceSelectionDiagnostics::Flags& flags,
                          const SourceSelectionDiagnostics::Counters& counters, const std::optional<std::string>& stage,
                          const std::optional<std::string>& reason) {
  auto line = diagnostics.record(event, sourceId, flags, counters, stage, reason);
  if (!line) return;
  log_->write("[OrvaneSourceDiagnostics] " + *line);
}

std::int64_t BridgeCore::geometryVersion(const std::string& sourceId, const Rect& frame) const {
  auto version = geometry.of(sourceId, frame);
  if (!version) throw BridgeError::sourceUnavailable();
  return *version;
}

RequestGate BridgeCore::barrierGate(std::uint64_t generation) {
  // The gate keeps a pointer to this core, so it must not outlive it. The generation is fixed when
  // the gate is made, while the state is consulted anew for each request.
  return [this, generation](const std::function<void()>& request) { state.guarded(generation, request); };
}

}  // namespace orvane::native
