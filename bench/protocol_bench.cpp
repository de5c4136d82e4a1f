// Reading the phone's control messages and the signaling envelopes: from
// JSON text (what the data channel and the WebSocket deliver) and, to tell
// the JSON decoding apart from the record readers, from decoded values. The
// same texts are also parsed by Boost.JSON's stock parser in the same run,
// and the strict reader's cost is printed as a ratio of it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "protocol/control_message.h"
#include "protocol/protocol_envelope.h"

namespace {

using orvane::parseJson;
using orvane::protocol::ControlMessage;
using orvane::protocol::ProtocolEnvelope;

constexpr std::string_view kPointerMove =
    R"({"sequence":1842,"geometryVersion":3,"type":"pointer.move",)"
    R"("payload":{"x":0.41796875,"y":0.62890625,"dragging":true}})";

constexpr std::string_view kKeyDown =
    R"({"sequence":1843,"geometryVersion":3,"type":"key.down",)"
    R"("payload":{"keyCode":36,"modifiers":8}})";

constexpr std::string_view kIceCandidate =
    R"({"version":1,"sessionId":"3f2a9c1e-room","senderDeviceId":"phone-5b1e8d2a",)"
    R"("messageId":"phone-5b1e8d2a-lq3x9k2f","sentAtMs":1700000000123,)"
    R"("type":"webrtc.ice-candidate","payload":{"candidate":)"
    R"("candidate:842163049 1 udp 1677729535 203.0.113.7 61234 typ srflx raddr 0.0.0.0 rport 0",)"
    R"("sdpMid":"0","sdpMLineIndex":0},"signature":)"
    R"("3q2-7wAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})";

void controlMessageFromText(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ControlMessage::fromJson(parseJson(text).asMap()));
  }
  state.SetItemsProcessed(state.iterations());
}

void controlMessageFromValue(benchmark::State& state, std::string_view text) {
  const auto json = parseJson(text).asMap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ControlMessage::fromJson(json));
  }
  state.SetItemsProcessed(state.iterations());
}

void jsonOnly(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseJson(text));
  }
  state.SetItemsProcessed(state.iterations());
}

// Boost.JSON's own parse into its own value: the baseline.
void stockJsonOnly(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(boost::json::parse(boost::json::string_view(text.data(), text.size())));
  }
  state.SetItemsProcessed(state.iterations());
}

void envelopeFromText(benchmark::State& state, std::string_view text) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProtocolEnvelope::fromJson(parseJson(text).asMap()));
  }
  state.SetItemsProcessed(state.iterations());
}

void envelopeFromValue(benchmark::State& state, std::string_view text) {
  const auto json = parseJson(text).asMap();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProtocolEnvelope::fromJson(json));
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(controlMessageFromText, pointer_move, kPointerMove);
BENCHMARK_CAPTURE(controlMessageFromText, key_down, kKeyDown);
BENCHMARK_CAPTURE(controlMessageFromValue, pointer_move, kPointerMove);
BENCHMARK_CAPTURE(controlMessageFromValue, key_down, kKeyDown);
// With --benchmark_repetitions, the fastest repetition is also reported: on
// a shared machine it is the figure least disturbed by other work.
double fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

BENCHMARK_CAPTURE(jsonOnly, pointer_move, kPointerMove)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(stockJsonOnly, pointer_move, kPointerMove)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(jsonOnly, key_down, kKeyDown)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(stockJsonOnly, key_down, kKeyDown)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(envelopeFromText, ice_candidate, kIceCandidate);
BENCHMARK_CAPTURE(envelopeFromValue, ice_candidate, kIceCandidate);
BENCHMARK_CAPTURE(jsonOnly, ice_candidate, kIceCandidate)->ComputeStatistics("min", fastest);
BENCHMARK_CAPTURE(stockJsonOnly, ice_candidate, kIceCandidate)->ComputeStatistics("min", fastest);

// Prints as usual and remembers each benchmark's CPU time per iteration (the
// fastest repetition when repeated), so the strict reader can be set against
// the stock parser at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "min") {
        fastest_[name] = run.GetAdjustedCPUTime();
      } else if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        singles_[name] = run.GetAdjustedCPUTime();
      }
    }
  }
  std::optional<double> cpuNanoseconds(const std::string& name) const {
    if (auto it = fastest_.find(name); it != fastest_.end()) return it->second;
    if (auto it = singles_.find(name); it != singles_.end()) return it->second;
    return std::nullopt;
  }

 private:
  std::map<std::string, double> fastest_;
  std::map<std::string, double> singles_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\nstrict reader / Boost.JSON stock parser (CPU time per parse, goal <= 1.3):\n");
  for (const char* text : {"pointer_move", "key_down", "ice_candidate"}) {
    const auto ours = reporter.cpuNanoseconds(std::string("jsonOnly/") + text);
    const auto stock = reporter.cpuNanoseconds(std::string("stockJsonOnly/") + text);
    if (!ours || !stock) continue;
    std::printf("  %-14s %7.1f ns / %7.1f ns = %.2fx\n", text, *ours, *stock, *ours / *stock);
  }
  return 0;
}
