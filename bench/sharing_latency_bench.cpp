// Sharing latency end to end on this machine: a throwaway desktop (Xvfb +
// openbox) with a test window, Orvane composed in this process as its
// executable composes it, the local control server and orvane-phone as the
// phone (child processes), in a private network namespace. The window, the
// phone and this process all stamp times with CLOCK_MONOTONIC, so their
// times compare directly. Each case reports p50_ms and p90_ms, and runs
// twice: with the capture following damage ("damage") and reading on its
// fixed 30 fps timer ("timer", where the X server lacks DAMAGE).
//
// - ClickToPhoton: the phone clicks a test window that turns the other of
//   two colours on each press; from the click command leaving for the phone
//   until the phone has decoded a frame of the new colour. (It clicks a
//   quarter of the way in: the capture draws the pointer into the picture,
//   and the phone reads the colour at the picture's centre.)
//   Goal: p50 at most 20 ms (80 ms on the timer). "input_p50_ms" is the
//   part until the window's repaint reached the X server, "video_p50_ms"
//   the rest.
// - GlassToGlass: a test window repaints itself in the next colour of a
//   cycle every 263 ms (not a multiple of the 30 fps capture period, so
//   that the repaints fall at every phase of it); from a repaint reaching
//   the X server until the phone has decoded that colour. Goal: p50 at most
//   12 ms (50 ms on the timer).
// - Connect: from the phone's join (it leaves the room and enters the
//   pairing's current one; the first time it was in none) through listing
//   the sources and selecting the test window, as a phone user does, until
//   the phone's first decoded frame. Goal: at most 1 s. "window_p50_ms" is
//   until the first frame that shows the window. A join the control server
//   closed before any frame (the host was replacing the room the phone
//   read) is made again and timed from there; "retried_joins" counts them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <regex>

#include "e2e/rig/sharing_run.h"
#include "sharing_steps.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double milliseconds(std::int64_t fromNs, std::int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e6; }

// The phone's first "colour" line since the mark that shows the colour,
// decoded at or after the time; none yet.
const ValueMap* decoded(const PhoneUnderTest& phone, std::size_t mark, std::uint32_t colour, std::int64_t notBeforeNs) {
  return phone.find("colour", mark, [&](const ValueMap& line) {
    const auto* at = line.get("atNs").ifInt();
    return at != nullptr && *at >= notBeforeNs && shows(line, colour);
  });
}

struct Painted {
  std::uint32_t colour;
  std::int64_t atNs;
};

// The test window's "painted" lines written so far; its other lines are
// read and dropped.
std::vector<Painted> paintedLines(native::x11::testing::ChildProcess& window) {
  static const std::regex kLine("painted ([0-9a-f]{6}) ([0-9]+)");
  std::vector<Painted> painted;
  while (auto line = window.readLine(0ms)) {
    std::smatch match;
    if (std::regex_match(*line, match, kLine)) {
      painted.push_back({static_cast<std::uint32_t>(std::stoul(match[1].str(), nullptr, 16)),
                         std::stoll(match[2].str())});
    }
  }
  return painted;
}

// Signs in, turns on remote access and pairs the phone, which reports the
// colours it decodes.
std::unique_ptr<SharingRun> pairedRun(native::x11::testing::TestWindowOptions window) {
  auto run = std::make_unique<SharingRun>(
      SharingRunOptions{.testWindow = std::move(window),
                        .phoneArguments = {"--report-colours"},
                        .serverArguments = {}});
  run->signIn();
  run->turnOnRemoteAccess();
  run->pairPhone();
  return run;
}

// Orvane in this process reads the capture's pacing from the environment,
// as the executable does.
void captureOnTimer(bool timer) { setenv("ORVANE_CAPTURE_TIMER", timer ? "1" : "0", 1); }

// A pause that lets the loop run, of a length that moves the next step
// across the 30 fps capture grid (33.3 ms), so that the samples are not
// all taken at one phase of it.
void pause(SharingRun& run, int step) {
  run.waitUntil([] { return false; }, std::chrono::milliseconds(150 + (step * 37) % 100));
}

void ClickToPhoton(benchmark::State& state, bool timer) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  captureOnTimer(timer);
  constexpr std::uint32_t kFirst = 0x3366cc;
  constexpr std::uint32_t kSecond = 0xcc6633;
  std::vector<double> total;
  std::vector<double> input;
  std::vector<double> video;
  try {
    auto run = pairedRun({.title = "Click Target", .color = "3366cc", .width = 640, .height = 480,
                          .toggleColor = "cc6633"});
    connect(*run, kFirst);
    std::uint32_t shown = kFirst;
    int step = 0;
    for (auto _ : state) {
      pause(*run, step++);
      paintedLines(*run->testWindow);
      const std::uint32_t next = shown == kFirst ? kSecond : kFirst;
      const std::size_t mark = run->phone->mark();
      const std::int64_t clickedAt = steadyNs();
      run->phone->send(ValueMap{{"type", "pointer"}, {"action", "down"}, {"x", 0.25}, {"y", 0.25}});
      run->phone->send(ValueMap{{"type", "pointer"}, {"action", "up"}, {"x", 0.25}, {"y", 0.25}});
      std::optional<Painted> painted;
      const ValueMap* seen = nullptr;
      run->expect("the new colour on the phone", [&] {
        for (const auto& p : paintedLines(*run->testWindow)) {
          if (!painted && p.colour == next) painted = p;
        }
        return painted && (seen = decoded(*run->phone, mark, next, clickedAt)) != nullptr;
      }, 10s);
      const std::int64_t decodedAt = seen->get("atNs").asInt();
      total.push_back(milliseconds(clickedAt, decodedAt));
      input.push_back(milliseconds(clickedAt, painted->atNs));
      video.push_back(milliseconds(painted->atNs, decodedAt));
      shown = next;
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  state.counters["p50_ms"] = percentile(total, 0.5);
  state.counters["p90_ms"] = percentile(total, 0.9);
  state.counters["input_p50_ms"] = percentile(input, 0.5);
  state.counters["video_p50_ms"] = percentile(video, 0.5);
}
BENCHMARK_CAPTURE(ClickToPhoton, timer, true)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(ClickToPhoton, damage, false)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void GlassToGlass(benchmark::State& state, bool timer) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  captureOnTimer(timer);
  std::vector<double> latencies;
  try {
    auto run = pairedRun({.title = "Colour Cycle", .color = "3366cc", .width = 640, .height = 480, .cycleMs = 263});
    connect(*run);
    std::size_t mark = run->phone->mark();
    for (auto _ : state) {
      // The next repaint after those already written. Its colour comes
      // round again only after the whole cycle, so the phone's lines are
      // searched by colour and time, from a mark well before the repaint.
      paintedLines(*run->testWindow);
      std::optional<Painted> target;
      const ValueMap* seen = nullptr;
      run->expect("a repainted colour on the phone", [&] {
        if (!target) {
          auto more = paintedLines(*run->testWindow);
          if (!more.empty()) target = more.front();
        }
        return target && (seen = decoded(*run->phone, mark, target->colour, target->atNs)) != nullptr;
      }, 10s);
      latencies.push_back(milliseconds(target->atNs, seen->get("atNs").asInt()));
      mark = static_cast<std::size_t>(seen - run->phone->lines().data());
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  state.counters["p50_ms"] = percentile(latencies, 0.5);
  state.counters["p90_ms"] = percentile(latencies, 0.9);
}
BENCHMARK_CAPTURE(GlassToGlass, timer, true)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(GlassToGlass, damage, false)->Iterations(60)->Unit(benchmark::kMillisecond)->UseRealTime();

void Connect(benchmark::State& state, bool timer) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  captureOnTimer(timer);
  std::vector<double> first;
  std::vector<double> window;
  int retries = 0;
  try {
    auto run = pairedRun({.title = "Connect Target", .color = "3366cc", .width = 640, .height = 480});
    for (auto _ : state) {
      const Connection connection = connect(*run, 0x3366cc);
      first.push_back(milliseconds(connection.joinedAtNs, connection.firstFrameNs));
      window.push_back(milliseconds(connection.joinedAtNs, connection.windowFrameNs));
      retries += connection.retries;
      // The phone watches the window a moment before it leaves again.
      pause(*run, 0);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  state.counters["p50_ms"] = percentile(first, 0.5);
  state.counters["p90_ms"] = percentile(first, 0.9);
  state.counters["window_p50_ms"] = percentile(window, 0.5);
  state.counters["window_p90_ms"] = percentile(window, 0.9);
  state.counters["retried_joins"] = retries;
}
BENCHMARK_CAPTURE(Connect, timer, true)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(Connect, damage, false)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace orvane::e2e

int main(int argc, char** argv) {
  return orvane::e2e::runSharingBenchmarks(argc, argv,
                                           {"ClickToPhoton/timer", "ClickToPhoton/damage", "GlassToGlass/timer",
                                            "GlassToGlass/damage", "Connect/timer", "Connect/damage"});
}
