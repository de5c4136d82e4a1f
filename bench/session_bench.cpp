// Signing and verifying signaling envelopes with the device identity: every
// envelope of a verified pairing is signed by the sender and verified by the
// receiver, so verification is on the path of each offer, answer and ICE
// candidate. Goal: at least 10,000 verifications per second on one core.
#include <benchmark/benchmark.h>

#include "core/async/fake/fake_loop.h"
#include "protocol/protocol_envelope.h"
#include "session/identity/device_identity.h"

namespace {

using orvane::FakeLoop;
using orvane::ValueMap;
using orvane::protocol::ProtocolEnvelope;
using orvane::protocol::SignalType;
using orvane::session::DeviceIdentity;

constexpr const char* kSeed = "ed25519-v1:nWGxne_9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyuf2A";

ProtocolEnvelope iceCandidate() {
  return ProtocolEnvelope(
      "3f2a9c1e-room", "mac-5b1e8d2a", "mac-5b1e8d2a-lq3x9k2f", 1700000000123,
      SignalType::iceCandidate,
      ValueMap{{"candidate",
                "candidate:842163049 1 udp 1677729535 203.0.113.7 61234 typ srflx "
                "raddr 0.0.0.0 rport 0"},
               {"sdpMid", "0"},
               {"sdpMLineIndex", 0}});
}

void envelopeSign(benchmark::State& state) {
  FakeLoop loop;
  const auto identity = DeviceIdentity::fromEncodedPrivateKey(kSeed).get();
  const auto envelope = iceCandidate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(identity.signEnvelope(envelope, "phone-7").get());
  }
  state.SetItemsProcessed(state.iterations());
}

void envelopeVerify(benchmark::State& state) {
  FakeLoop loop;
  const auto identity = DeviceIdentity::fromEncodedPrivateKey(kSeed).get();
  const auto signedEnvelope = identity.signEnvelope(iceCandidate(), "phone-7").get();
  for (auto _ : state) {
    const bool valid =
        DeviceIdentity::verifyEnvelope(signedEnvelope, "phone-7", identity.publicKey()).get();
    if (!valid) state.SkipWithError("signature did not verify");
    benchmark::DoNotOptimize(valid);
  }
  state.SetItemsProcessed(state.iterations());
}

// The canonical text alone, to tell it apart from the signature engine.
void envelopeSigningText(benchmark::State& state) {
  FakeLoop loop;
  const auto envelope = iceCandidate();
  for (auto _ : state) {
    benchmark::DoNotOptimize(orvane::session::envelopeSigningText(envelope, "phone-7"));
  }
  state.SetItemsProcessed(state.iterations());
}

void httpRequestSign(benchmark::State& state) {
  FakeLoop loop;
  const auto identity = DeviceIdentity::fromEncodedPrivateKey(kSeed).get();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        identity.signHttpRequest("{}", "POST", "/v1/pairings/pair-1/confirm").get());
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(envelopeSign);
BENCHMARK(envelopeVerify);
BENCHMARK(envelopeSigningText);
BENCHMARK(httpRequestSign);

}  // namespace

BENCHMARK_MAIN();
