// Folds a session's statistics samples and its connection's up and down
// events into one ConnectionHealthSnapshot. Never throws: invalid times and
// values are ignored.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "session/diagnostics/connection_diagnostics.h"
#include "session/diagnostics/connection_health_snapshot.h"

namespace orvane::session {

class ConnectionHealthAccumulator {
 public:
  // Whether the sample was counted: the empty sample (at the epoch) and a
  // sample not later than the previous counted one are not.
  bool record(const ConnectionDiagnostics& sample);
  // The connection came up at `time`; after an interruption this counts a
  // recovery.
  void markConnected(UtcTime time);
  // The connection went down now (the loop's UTC clock).
  void markInterrupted();
  // The session closed now.
  void markClosed();

  ConnectionHealthSnapshot snapshot() const;

 private:
  void observe(UtcTime time);
  void endConnectedInterval(UtcTime time);

  std::optional<UtcTime> firstObserved_;
  std::optional<UtcTime> lastObserved_;
  std::optional<UtcTime> lastSample_;
  bool connected_ = false;
  std::optional<UtcTime> connectedSince_;
  bool everConnected_ = false;
  bool awaitingRecovery_ = false;
  std::optional<UtcTime> interruptedAt_;
  std::chrono::microseconds totalConnected_{0};
  std::optional<ConnectionRoute> lastKnownRoute_;
  std::optional<VideoFlowState> previousFlow_;
  std::int64_t totalRecoveryMs_ = 0;
  ConnectionHealthSnapshot counts_;
};

}  // namespace orvane::session
