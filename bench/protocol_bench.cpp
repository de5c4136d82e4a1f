// Reading the phone's control messages and the signaling envelopes: from
// JSON text (what the data channel and the WebSocket deliver) and, to tell
// the JSON decoding apart from the record readers, from decoded values.
#include <benchmark/benchmark.h>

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
BENCHMARK_CAPTURE(jsonOnly, pointer_move, kPointerMove);
BENCHMARK_CAPTURE(envelopeFromText, ice_candidate, kIceCandidate);
BENCHMARK_CAPTURE(envelopeFromValue, ice_candidate, kIceCandidate);
BENCHMARK_CAPTURE(jsonOnly, ice_candidate, kIceCandidate);

}  // namespace

BENCHMARK_MAIN();
