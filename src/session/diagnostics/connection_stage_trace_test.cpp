/*
 * Runs a ConnectionStageTrace on a fake clock with a recorder that keeps what it is given, and
 * checks which events come out and what they hold. The tests move time with loop.advance, so
 * elapsed milliseconds can be compared exactly. They go through begin and finish, through measure
 * with a Completer as the awaited operation, and straight to record, where limits on count and
 * duration can be reached without moving the clock.
 */
#include "session/diagnostics/connection_stage_trace.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;

// Uses each accepted character once, so the whole allowed range is covered.
constexpr const char* kInstanceId = "0123456789abcdef";

// Holds one recorder call. The event name is copied into a string because the recorder receives
// only a view of it.
struct Record {
  std::string event;
  ValueMap fields;
  std::optional<std::string> sessionId;
};

class ConnectionStageTraceTest : public ::testing::Test {
 protected:
  // The recorder captures the fixture, so a trace must not record after the fixture is gone.
  std::shared_ptr<ConnectionStageTrace> makeTrace() {
    return ConnectionStageTrace::create(
        "diag-session", kInstanceId,
        [this](std::string_view event, const ValueMap& fields, const std::optional<std::string>& sessionId) {
          records.push_back({std::string(event), fields, sessionId});
        });
  }

  // The trace reads the current loop when it is created, so the fake loop has to exist before
  // makeTrace is called.
  FakeLoop loop;
  std::vector<Record> records;
};

TEST_F(ConnectionStageTraceTest, RefusesAnInstanceIdOfTheWrongForm) {
  // In turn: upper case, one character short, one too many, a letter past f, and nothing at all.
  for (const char* id : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", ""}) {
    // An empty recorder will do, as create throws before a trace exists that could call it.
    EXPECT_THROW(ConnectionStageTrace::create("s", id, {}), ArgumentError) << id;
  }
  try {
    ConnectionStageTrace::create("s", "nope", {});
  } catch (const ArgumentError& error) {
    EXPECT_EQ(error.message(), "Expected an ephemeral local log instance");
  }
}

TEST_F(ConnectionStageTraceTest, AMeasurementRecordsItsElapsedTimeOnce) {
  auto trace = makeTrace();
  // This time lies before begin and must not appear in the measurement, which starts at begin and
  // not with the trace.
  loop.advance(5s);
  auto measurement = trace->begin(ConnectionStage::iceConnected, ConnectionStageBasis::iceChecking);
  // 1234.6 ms in all; the fraction is cut off, so 1234 is expected below.
  loop.advance(1234ms + 600us);
  measurement->finish(false);
  // Ignored, because the first finish settled the outcome as failed.
  measurement->finish(true);

  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].event, "stage");
  EXPECT_EQ(records[0].sessionId, "diag-session");
  EXPECT_EQ(records[0].fields, (ValueMap{{"role", "host"},
                                         {"stage", "ice-connected"},
                                         {"basis", "ice-checking"},
                                         {"attempt", 1},
                                         {"elapsedMs", 1234},
                                         {"outcome", "failed"}}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : records[0].fields) keys.push_back(key);
  // Pins the order in which record writes the fields.
  EXPECT_EQ(keys, (std::vector<std::string>{"role", "stage", "basis", "attempt", "elapsedMs", "outcome"}));
}

TEST_F(ConnectionStageTraceTest, MeasureRecordsTheOutcomeAndPassesItOn) {
  auto trace = makeTrace();
  Completer<int> connect;
  auto measured = trace->measure(ConnectionStage::wssConnect, connect.future());
  // measure has already taken its start, before the result is asked for, so these 300 ms count.
  loop.advance(300ms);
  connect.complete(7);
  EXPECT_EQ(loop.resultOf(measured), 7);

  Completer<void> offer;
  auto failed = trace->measure(ConnectionStage::offerAnswer, offer.future());
  offer.completeError(StateError("refused"));
  // The error still reaches the caller as a StateError, and the failed stage is recorded on the
  // way.
  EXPECT_THROW(loop.resultOf(failed), StateError);

  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].fields.get("stage"), Value("wss-connect"));
  EXPECT_EQ(records[0].fields.get("basis"), Value("operation"));
  EXPECT_EQ(records[0].fields.get("elapsedMs"), Value(300));
  EXPECT_EQ(records[0].fields.get("outcome"), Value("complete"));
  EXPECT_EQ(records[1].fields.get("stage"), Value("offer-answer"));
  EXPECT_EQ(records[1].fields.get("outcome"), Value("failed"));
}

TEST_F(ConnectionStageTraceTest, BoundsAttemptsPerStageAndRecordsPerTrace) {
  auto trace = makeTrace();
  // Nine tries for one pair of stage and basis: the ninth exceeds the limit of 8 and is dropped.
  for (int i = 0; i < 9; ++i)
    trace->record(ConnectionStage::iceConnected, 10ms, true, ConnectionStageBasis::negotiation);
  // Another basis of the same stage has its own count, so this becomes the ninth record, with
  // attempt 1.
  trace->record(ConnectionStage::iceConnected, 10ms, true, ConnectionStageBasis::iceChecking);
  ASSERT_EQ(records.size(), 9u);
  EXPECT_EQ(records[7].fields.get("attempt"), Value(8));
  EXPECT_EQ(records[8].fields.get("basis"), Value("ice-checking"));
  EXPECT_EQ(records[8].fields.get("attempt"), Value(1));

  // Eight records for each of the nine pairs would be 72; the trace stops at 64.
  for (auto stage : {ConnectionStage::wssConnect, ConnectionStage::offerAnswer, ConnectionStage::iceConnected}) {
    for (auto basis :
         {ConnectionStageBasis::operation, ConnectionStageBasis::negotiation, ConnectionStageBasis::iceChecking}) {
      for (int i = 0; i < 8; ++i) trace->record(stage, 1ms, true, basis);
    }
  }
  // Nine records existed before the loops. The first two stages add 24 each, which makes 57, and
  // iceConnected with operation then has room for 7 more.
  EXPECT_EQ(records.size(), 64u);
}

TEST_F(ConnectionStageTraceTest, IgnoresImpossibleDurationsAndEverythingAfterClose) {
  auto trace = makeTrace();
  trace->record(ConnectionStage::wssConnect, -1ms, true);
  trace->record(ConnectionStage::wssConnect, 86'400'001ms, true);
  // The limit itself is still accepted; the call above is one millisecond over it.
  trace->record(ConnectionStage::wssConnect, 86'400'000ms, true);
  ASSERT_EQ(records.size(), 1u);
  // The two refused durations used up no attempt number.
  EXPECT_EQ(records[0].fields.get("attempt"), Value(1));

  // Begun before close, yet its finish writes nothing, because the closed state is checked when a
  // result is recorded.
  auto open = trace->begin(ConnectionStage::offerAnswer);
  trace->close();
  open->finish();
  trace->record(ConnectionStage::wssConnect, 1ms, true);
  EXPECT_EQ(records.size(), 1u);
}

}  // namespace
}  // namespace orvane::session
