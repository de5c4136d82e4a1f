// The control queue under a flood: 500,000 key messages behind one message
// whose injection never answers, as a phone that sends faster than its
// input is carried out. Reports the growth of the process's resident memory
// over the flood (rss_growth_MiB) and how many messages were answered at
// once as rejected because the queue was full (answered_at_once).
#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

#include "core/async/fake/fake_loop.h"
#include "host/dispatch/control_message_processor.h"

namespace {

using namespace orvane;
using protocol::ControlAckDisposition;
using protocol::ControlAcknowledgement;
using protocol::ControlMessage;
using protocol::ControlType;

constexpr std::int64_t kFlood = 500'000;

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

void floodBehindAnUnansweredMessage(benchmark::State& state) {
  for (auto _ : state) {
    FakeLoop loop;
    Completer<ControlAcknowledgement> never;
    std::int64_t rejected = 0;
    auto processor = host::ControlMessageProcessor::create(
        [&](const ControlMessage&) { return never.future(); },
        [&](const ControlAcknowledgement& ack) {
          if (ack.disposition() == ControlAckDisposition::rejected) ++rejected;
          return makeReadyFuture();
        },
        [](std::exception_ptr) {}, [] { return std::int64_t{-1}; });
    processor->add(ControlMessage(1, 1, ControlType::keyDown, ValueMap{{"keyCode", Value(12)}}));
    loop.runUntilIdle();
    const double before = residentMiB();
    // Each message reaches the queue in a turn of its own, as the session's
    // stream delivers them.
    for (std::int64_t sequence = 2; sequence <= kFlood + 1; ++sequence) {
      processor->add(ControlMessage(sequence, 1, ControlType::keyDown, ValueMap{{"keyCode", Value(12)}}));
      loop.runUntilIdle();
    }
    loop.runUntilIdle();
    state.counters["rss_growth_MiB"] = residentMiB() - before;
    state.counters["answered_at_once"] = static_cast<double>(rejected);
    processor->close();
    loop.runUntilIdle();
  }
}

BENCHMARK(floodBehindAnUnansweredMessage)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
