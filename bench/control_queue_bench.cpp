// The control queue under a flood: 500,000 messages behind one message whose
// injection does not answer, as a phone that sends faster than its input is
// carried out; the flood is key presses (answered rejected for the bound),
// releases of one key (carried out), or releases of one key whose modifiers
// change every time (each kept with its own only up to the bound of earlier
// releases, past it answered rejected). Reports the growth of the process's
// resident memory over the flood (rss_growth_MiB), and, once the first
// message has answered, how many of the flood were answered rejected
// (rejected) and how many carried out (carried_out), every answer in the
// order the messages came (in_order, 1 or 0).
#include <benchmark/benchmark.h>

#include <fstream>
#include <utility>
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

void floodBehindAnUnansweredMessage(benchmark::State& state, ControlType flood, bool newModifiersEach) {
  for (auto _ : state) {
    FakeLoop loop;
    Completer<ControlAcknowledgement> first;
    std::int64_t carriedOut = 0;
    std::int64_t rejected = 0;
    std::int64_t lastAnswered = 0;
    bool inOrder = true;
    auto processor = host::ControlMessageProcessor::create(
        [&](const ControlMessage& message) {
          if (message.sequence() == 1) return first.future();
          ++carriedOut;
          return makeReadyFuture(ControlAcknowledgement(message.sequence(), ControlAckDisposition::applied));
        },
        [&](const ControlAcknowledgement& ack) {
          if (ack.disposition() == ControlAckDisposition::rejected) ++rejected;
          inOrder = inOrder && ack.sequence() == lastAnswered + 1;
          lastAnswered = ack.sequence();
          return makeReadyFuture();
        },
        [](std::exception_ptr) {}, [] { return std::int64_t{-1}; });
    processor->add(ControlMessage(1, 1, ControlType::keyDown, ValueMap{{"keyCode", Value(12)}}));
    loop.runUntilIdle();
    const double before = residentMiB();
    // Each message reaches the queue in a turn of its own, as the session's
    // stream delivers them.
    for (std::int64_t sequence = 2; sequence <= kFlood + 1; ++sequence) {
      ValueMap payload{{"keyCode", Value(12)}};
      if (newModifiersEach) payload.set("modifiers", Value(sequence % 2));
      processor->add(ControlMessage(sequence, 1, flood, std::move(payload)));
      loop.runUntilIdle();
    }
    loop.runUntilIdle();
    state.counters["rss_growth_MiB"] = residentMiB() - before;
    first.complete(ControlAcknowledgement(1, ControlAckDisposition::applied));
    loop.runUntilIdle();
    state.counters["rejected"] = static_cast<double>(rejected);
    state.counters["carried_out"] = static_cast<double>(carriedOut);
    state.counters["in_order"] = inOrder && lastAnswered == kFlood + 1 ? 1 : 0;
    processor->close();
    loop.runUntilIdle();
  }
}

BENCHMARK_CAPTURE(floodBehindAnUnansweredMessage, key_presses, ControlType::keyDown, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodBehindAnUnansweredMessage, key_releases, ControlType::keyUp, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(floodBehindAnUnansweredMessage, key_releases_new_modifiers_each, ControlType::keyUp, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
