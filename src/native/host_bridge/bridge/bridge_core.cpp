#include "native/host_bridge/bridge/bridge_core.h"

#include <cstdio>

#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

BridgeCore::BridgeCore(Desktop& desktop, BridgeOptions options)
    : desktop(desktop),
      geometry(options.geometrySeed),
      diagnostics(options.diagnosticsEnabled, options.diagnosticsSalt),
      ownProcessId(options.ownProcessId),
      log_(std::move(options.log)) {}

void BridgeCore::diagnose(const std::string& event, const std::optional<std::string>& sourceId,
                          const SourceSelectionDiagnostics::Flags& flags,
                          const SourceSelectionDiagnostics::Counters& counters, const std::optional<std::string>& stage,
                          const std::optional<std::string>& reason) {
  auto line = diagnostics.record(event, sourceId, flags, counters, stage, reason);
  if (!line) return;
  std::string text = "[OrvaneSourceDiagnostics] " + *line;
  if (log_) {
    log_(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

std::int64_t BridgeCore::geometryVersion(const std::string& sourceId, const Rect& frame) const {
  auto version = geometry.of(sourceId, frame);
  if (!version) throw BridgeError::sourceUnavailable();
  return *version;
}

RequestGate BridgeCore::barrierGate(std::uint64_t generation) {
  return [this, generation](const std::function<void()>& request) { state.guarded(generation, request); };
}

}  // namespace orvane::native
