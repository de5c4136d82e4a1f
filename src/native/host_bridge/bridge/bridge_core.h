// What every rule of the bridge shares: the desktop layer, the state under
// the bridge's lock, the run's geometry key and the diagnostics.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "native/host_bridge/bridge/bridge_state.h"
#include "native/host_bridge/bridge/log_sink.h"
#include "native/host_bridge/desktop/desktop.h"
#include "native/host_bridge/sources/source_diagnostics.h"
#include "native/host_bridge/sources/source_identity.h"

namespace orvane::native {

struct BridgeOptions {
  std::uint64_t geometrySeed = 0;
  bool diagnosticsEnabled = false;
  std::string diagnosticsSalt;
  std::int32_t ownProcessId = 0;
  // Receives diagnostics lines; standard error when none.
  std::shared_ptr<LogSink> log;
};

class BridgeCore {
 public:
  BridgeCore(Desktop& desktop, BridgeOptions options);

  Desktop& desktop;
  BridgeState state;
  GeometryVersions geometry;
  SourceSelectionDiagnostics diagnostics;
  const std::int32_t ownProcessId;

  // Records a diagnostics fact and logs it when it is new.
  void diagnose(const std::string& event, const std::optional<std::string>& sourceId,
                const SourceSelectionDiagnostics::Flags& flags, const SourceSelectionDiagnostics::Counters& counters,
                const std::optional<std::string>& stage = std::nullopt,
                const std::optional<std::string>& reason = std::nullopt);

  // Lets a request through only while no reason blocks and the barrier
  // still has generation, checked in the same hold of the lock.
  RequestGate barrierGate(std::uint64_t generation);

  // The geometry version of a live frame; sourceUnavailable when the frame
  // has none (not finite).
  std::int64_t geometryVersion(const std::string& sourceId, const Rect& frame) const;

 private:
  std::shared_ptr<LogSink> log_;
};

}  // namespace orvane::native
