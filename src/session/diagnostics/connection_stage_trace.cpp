/*
 * Times connection stages and hands each accepted result to a recorder callback. begin gives out a
 * measurement that remembers the trace's stopwatch reading, and finish passes the difference to
 * record, where the limits are applied. Results can also go to record directly and meet the same
 * limits. Measurements share ownership of the trace, so an open one keeps it alive.
 */
#include "session/diagnostics/connection_stage_trace.h"

#include "core/errors.h"

namespace orvane::session {
namespace {

// Compares against explicit ranges because std::isxdigit would let upper-case letters through.
bool isInstanceId(const std::string& id) {
  if (id.size() != 16) return false;
  for (char c : id) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string_view toWire(ConnectionStage stage) {
  switch (stage) {
    case ConnectionStage::wssConnect:
      return "wss-connect";
    case ConnectionStage::offerAnswer:
      return "offer-answer";
    case ConnectionStage::iceConnected:
      return "ice-connected";
  }
  // Reached only by a value outside the enumeration; it gives the function a result on that path
  // too.
  return "wss-connect";
}

std::string_view toWire(ConnectionStageBasis basis) {
  switch (basis) {
    case ConnectionStageBasis::operation:
      return "operation";
    case ConnectionStageBasis::negotiation:
      return "negotiation";
    case ConnectionStageBasis::iceChecking:
      return "ice-checking";
  }
  return "operation";
}

// startedAt has to be a reading of the trace's elapsed(), not a loop time, because finish
// subtracts it from another such reading.
ConnectionStageMeasurement::ConnectionStageMeasurement(std::shared_ptr<ConnectionStageTrace> trace,
                                                       ConnectionStage stage, ConnectionStageBasis basis,
                                                       Duration startedAt)
    : trace_(std::move(trace)), stage_(stage), basis_(basis), startedAt_(startedAt) {}

void ConnectionStageMeasurement::finish(bool completed) {
  if (finished_) return;
  // Set before recording, so a recorder that calls finish again adds no second record. It stays
  // set even when record drops the result.
  finished_ = true;
  trace_->record(stage_, trace_->elapsed() - startedAt_, completed, basis_);
}

std::shared_ptr<ConnectionStageTrace> ConnectionStageTrace::create(std::string diagnosticSessionId,
                                                                   std::string instanceId,
                                                                   SessionDiagnosticRecorder recorder) {
  if (!isInstanceId(instanceId)) throw ArgumentError("Expected an ephemeral local log instance");
  // std::make_shared cannot reach the private constructor. The shared_ptr is needed because begin
  // calls shared_from_this.
  return std::shared_ptr<ConnectionStageTrace>(
      new ConnectionStageTrace(std::move(diagnosticSessionId), std::move(instanceId), std::move(recorder)));
}

ConnectionStageTrace::ConnectionStageTrace(std::string diagnosticSessionId, std::string instanceId,
                                           SessionDiagnosticRecorder recorder)
    : diagnosticSessionId_(std::move(diagnosticSessionId)),
      instanceId_(std::move(instanceId)),
      recorder_(std::move(recorder)),
      startedAt_(Loop::current().now()) {}

// Asks for the current loop anew, so it must run under a loop with the same clock as at creation.
Duration ConnectionStageTrace::elapsed() const { return Loop::current().now() - startedAt_; }

std::shared_ptr<ConnectionStageMeasurement> ConnectionStageTrace::begin(ConnectionStage stage,
                                                                        ConnectionStageBasis basis) {
  return std::make_shared<ConnectionStageMeasurement>(shared_from_this(), stage, basis, elapsed());
}

void ConnectionStageTrace::record(ConnectionStage stage, Duration duration, bool completed,
                                  ConnectionStageBasis basis) {
  // Refusals here and below are silent and come before the counters are raised, so a dropped
  // result uses up neither an attempt number nor one of the trace's records.
  if (closed_ || recordsWritten_ >= kMaxRecords) return;
  // Tested before the cut to milliseconds, which would turn -0.4 ms into an acceptable 0.
  if (duration < Duration::zero()) return;
  // The cast cuts toward zero, so 1234.6 ms is recorded as 1234.
  const std::int64_t elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (elapsedMs > kMaxElapsedMs) return;
  // A new pair of stage and basis starts at 0, so its first record carries attempt 1.
  int& attempts = attempts_[{stage, basis}];
  if (attempts + 1 > kMaxAttemptsPerStage) return;
  ++attempts;
  // Both counters are raised before the recorder runs, so a nested call to record sees current
  // limits, and an attempt stays used if the recorder throws.
  ++recordsWritten_;
  recorder_("stage",
            ValueMap{{"role", "host"},
                     {"stage", toWire(stage)},
                     {"basis", toWire(basis)},
                     {"attempt", attempts},
                     {"elapsedMs", elapsedMs},
                     {"outcome", completed ? "complete" : "failed"}},
            diagnosticSessionId_);
}

}  // namespace orvane::session
