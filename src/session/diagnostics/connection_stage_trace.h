// Times the stages of establishing a connection (signaling socket,
// offer/answer, ICE connectivity) and records each finished stage as the
// event "stage". Bounded: at most 64 records per trace and 8 per pair of
// stage and basis; nothing is written after close.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "session/diagnostics/session_diagnostic_recorder.h"

namespace orvane::session {

enum class ConnectionStage { wssConnect, offerAnswer, iceConnected };
enum class ConnectionStageBasis { operation, negotiation, iceChecking };

// "wss-connect", "offer-answer", "ice-connected".
std::string_view toWire(ConnectionStage stage);
// "operation", "negotiation", "ice-checking".
std::string_view toWire(ConnectionStageBasis basis);

class ConnectionStageTrace;

// One running measurement; finish records it the first time only.
class ConnectionStageMeasurement {
 public:
  ConnectionStageMeasurement(std::shared_ptr<ConnectionStageTrace> trace, ConnectionStage stage,
                             ConnectionStageBasis basis, Duration startedAt);

  void finish(bool completed = true);

  ConnectionStage stage() const { return stage_; }
  ConnectionStageBasis basis() const { return basis_; }
  bool finished() const { return finished_; }

 private:
  std::shared_ptr<ConnectionStageTrace> trace_;
  ConnectionStage stage_;
  ConnectionStageBasis basis_;
  Duration startedAt_;
  bool finished_ = false;
};

class ConnectionStageTrace : public std::enable_shared_from_this<ConnectionStageTrace> {
 public:
  static constexpr int kMaxRecords = 64;
  static constexpr int kMaxAttemptsPerStage = 8;
  static constexpr std::int64_t kMaxElapsedMs = 86'400'000;

  // ArgumentError "Expected an ephemeral local log instance" unless
  // instanceId is 16 lower-case hexadecimal characters. The stopwatch starts
  // now, on the loop's monotonic clock.
  static std::shared_ptr<ConnectionStageTrace> create(std::string diagnosticSessionId, std::string instanceId,
                                                      SessionDiagnosticRecorder recorder = appSessionDiagnostics());

  // A measurement started now.
  std::shared_ptr<ConnectionStageMeasurement> begin(ConnectionStage stage,
                                                    ConnectionStageBasis basis = ConnectionStageBasis::operation);

  // Awaits the operation and records the stage as complete when it succeeds
  // and as failed when it throws; the result or the error is passed on.
  template <typename T>
  Task<T> measure(ConnectionStage stage, Future<T> operation);

  void record(ConnectionStage stage, Duration duration, bool completed,
              ConnectionStageBasis basis = ConnectionStageBasis::operation);

  // Later records (open measurements included) are ignored.
  void close() { closed_ = true; }
  bool isClosed() const { return closed_; }

  const std::string& instanceId() const { return instanceId_; }
  // The stopwatch reading.
  Duration elapsed() const;

 private:
  ConnectionStageTrace(std::string diagnosticSessionId, std::string instanceId, SessionDiagnosticRecorder recorder);

  std::string diagnosticSessionId_;
  std::string instanceId_;
  SessionDiagnosticRecorder recorder_;
  TimePoint startedAt_;
  int recordsWritten_ = 0;
  std::map<std::pair<ConnectionStage, ConnectionStageBasis>, int> attempts_;
  bool closed_ = false;
};

template <typename T>
Task<T> ConnectionStageTrace::measure(ConnectionStage stage, Future<T> operation) {
  // The measurement holds the trace, so the trace outlives the wait.
  auto measurement = begin(stage);
  try {
    if constexpr (std::is_void_v<T>) {
      co_await operation;
      measurement->finish(true);
      co_return;
    } else {
      T result = co_await operation;
      measurement->finish(true);
      co_return result;
    }
  } catch (...) {
    measurement->finish(false);
    throw;
  }
}

}  // namespace orvane::session
