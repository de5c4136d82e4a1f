// Memory of Orvane while it shares a 1920x1080 window for a minute, on a
// throwaway desktop (Xvfb + openbox) with the local control server and
// orvane-phone as the phone in child processes, so that this process holds
// Orvane and nothing of the other ends. The window repaints itself in a new
// colour every 200 ms, so that capture and encoding never idle. Goal: at
// most 150 MB. Two cases, each in a process of its own: "headless", Orvane's
// screens driven by the tester alone, and "with_window", its screens also
// drawn in a window by the renderer, as the executable shows them.
//
// Counters, in MB (VmRSS and VmHWM of this process):
// - "before_mb": what the benchmark process held before Orvane started;
// - "started_mb": after Orvane started, signed in and paired, before sharing;
// - "sharing_p50_mb", "sharing_max_mb": sampled each second over the minute
//   of sharing;
// - "hwm_mb": the high-water mark at the end;
// - "orvane_max_mb": sharing_max_mb less before_mb, Orvane's own share;
// - "anon_mb", "file_mb", "shmem_mb": at the last second of sharing, the
//   parts of VmRSS: this process's own memory (RssAnon); mapped files,
//   mostly shared libraries such as the graphics driver's compiler, shared
//   with every process that uses them (RssFile); shared memory, such as the
//   X server's image segments of the capture (RssShmem).
// "width", "height" and "fps" are of the video the phone decoded.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e/rig/sharing_run.h"
#include "sharing_steps.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

void ShareA1080pWindowForAMinute(benchmark::State& state, bool orvaneWindow) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  const double before = statusMb("self", "VmRSS:");
  std::vector<double> samples;
  double started = 0;
  long long framesAtStart = 0;
  double anon = 0;
  double file = 0;
  double shmem = 0;
  ValueMap last;
  try {
    SharingRun run({.testWindow = {.title = "Full HD", .color = "3366cc", .x = 0, .y = 0, .width = 1920,
                                   .height = 1080, .cycleMs = 200},
                    .phoneArguments = {"--report-colours"},
                    .serverArguments = {},
                    .orvaneWindow = orvaneWindow});
    run.signIn();
    run.turnOnRemoteAccess();
    run.pairPhone();
    started = statusMb("self", "VmRSS:");
    const std::size_t mark = run.phone->mark();
    connect(run);
    const ValueMap* frames = nullptr;
    run.expect("the phone's video", [&] { return (frames = run.phone->find("frames", mark)) != nullptr; }, 60s);
    framesAtStart = frames->get("count").asInt();
    const auto sharingStart = std::chrono::steady_clock::now();
    for (auto _ : state) {
      run.waitUntil([] { return false; }, 1s);
      samples.push_back(statusMb("self", "VmRSS:"));
    }
    anon = statusMb("self", "RssAnon:");
    file = statusMb("self", "RssFile:");
    shmem = statusMb("self", "RssShmem:");
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sharingStart).count();
    const auto reports = run.phone->linesOf("frames", mark);
    last = reports.back();
    state.counters["fps"] = static_cast<double>(last.get("count").asInt() - framesAtStart) / seconds;
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  std::sort(samples.begin(), samples.end());
  state.counters["before_mb"] = before;
  state.counters["started_mb"] = started;
  state.counters["sharing_p50_mb"] = samples[samples.size() / 2];
  state.counters["sharing_max_mb"] = samples.back();
  state.counters["hwm_mb"] = statusMb("self", "VmHWM:");
  state.counters["anon_mb"] = anon;
  state.counters["file_mb"] = file;
  state.counters["shmem_mb"] = shmem;
  state.counters["orvane_max_mb"] = samples.back() - before;
  state.counters["width"] = static_cast<double>(last.get("width").asInt());
  state.counters["height"] = static_cast<double>(last.get("height").asInt());
}
BENCHMARK_CAPTURE(ShareA1080pWindowForAMinute, headless, false)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(ShareA1080pWindowForAMinute, with_window, true)
    ->Iterations(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace orvane::e2e

int main(int argc, char** argv) {
  return orvane::e2e::runSharingBenchmarks(argc, argv,
      {"ShareA1080pWindowForAMinute/headless", "ShareA1080pWindowForAMinute/with_window"});
}
