// Remote input latency: "injectControl" sent on the bridge channel until the
// test window (Xvfb + openbox) receives the pointer event, beside the bare
// XTest round trip to the same window in the same run (a motion event faked
// and flushed on a connection of our own until the window reports it).
// Reports p50 and p99 of both in milliseconds and the ratio of the p99s; the
// goal is our p99 within 2x of the bare one.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/async/asio_loop.h"
#include "core/async/timeout.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/x11_host_bridge.h"

namespace {

using namespace orvane;
using namespace orvane::native;

using Latencies = std::vector<double>;

double percentile(Latencies& latencies, double p) {
  std::sort(latencies.begin(), latencies.end());
  return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
}

// The x of the step'th event within 0...1, cycling so that every event
// moves the pointer.
double stepX(int step) { return 0.1 + 0.8 * ((step % 17) / 16.0); }

std::string motionLine(double x, double width, double height) {
  return "motion " + std::to_string(static_cast<int>(std::lround(x * width))) + " " +
         std::to_string(static_cast<int>(std::lround(0.5 * height)));
}

// The bare round trip: XTest straight to the server, no bridge.
Latencies bareXTestRoundTrips(const std::string& display, x11::testing::ChildProcess& window, const ValueMap& frame,
                              int count) {
  Latencies latencies;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return latencies;
  const double left = frame.get("left").asDouble();
  const double top = frame.get("top").asDouble();
  const double width = frame.get("width").asDouble();
  const double height = frame.get("height").asDouble();
  for (int step = 0; step < count; ++step) {
    // Offset by half a step from the bridge's points, so that the two runs
    // never wait for a motion the other one caused.
    const double x = stepX(step) + 0.5 / 16.0 * 0.8;
    const std::string expected = motionLine(x, width, height);
    auto start = std::chrono::steady_clock::now();
    XTestFakeMotionEvent(d, -1, static_cast<int>(std::lround(left + x * width)),
                         static_cast<int>(std::lround(top + 0.5 * height)), CurrentTime);
    XFlush(d);
    if (!window.waitForLine([&](const std::string& line) { return line == expected; }, std::chrono::seconds(5))) break;
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  XCloseDisplay(d);
  return latencies;
}

void injectControlToWindow(benchmark::State& state) {
  x11::testing::DesktopSession session(false);
  x11::testing::ChildProcess& window = session.startWindow();
  AsioLoop loop;
  auto [library, native] = Messenger::createPair();
  x11::X11HostBridgeSettings settings;
  settings.displayName = session.display();
  settings.logindBusAddress = "unix:path=/nonexistent/orvane-no-logind";
  auto plugin = x11::registerX11HostBridge(native, settings);
  MethodChannel channel(library, kHostBridgeChannel);
  Value list = loop.runUntilComplete(timeout(channel.invokeMethod("listSources"), std::chrono::seconds(10)));
  ValueMap source = list.asList().front().asMap();
  const ValueMap& frame = source.get("frame").asMap();
  double width = frame.get("width").asDouble();
  double height = frame.get("height").asDouble();

  Latencies bare = bareXTestRoundTrips(session.display(), window, frame, static_cast<int>(state.max_iterations));
  if (bare.empty()) {
    state.SkipWithError("the test window did not receive the bare XTest event");
    return;
  }

  Latencies latencies;
  int step = 0;
  for (auto _ : state) {
    double x = stepX(step++);
    ValueMap message{{"sequence", Value(step)},
                     {"geometryVersion", source.get("geometryVersion")},
                     {"type", Value("pointer.move")},
                     {"payload", Value(ValueMap{{"x", Value(x)}, {"y", Value(0.5)}})}};
    std::string expected = motionLine(x, width, height);
    auto start = std::chrono::steady_clock::now();
    loop.runUntilComplete(timeout(
        channel.invokeMethod("injectControl",
                             Value(ValueMap{{"sourceId", source.get("id")}, {"message", Value(std::move(message))}})),
        std::chrono::seconds(10)));
    if (!window.waitForLine([&](const std::string& line) { return line == expected; }, std::chrono::seconds(5))) {
      state.SkipWithError("the test window did not receive the event");
      break;
    }
    latencies.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  if (latencies.empty()) return;
  state.counters["p50_ms"] = percentile(latencies, 0.50);
  state.counters["p99_ms"] = percentile(latencies, 0.99);
  state.counters["bare_p50_ms"] = percentile(bare, 0.50);
  state.counters["bare_p99_ms"] = percentile(bare, 0.99);
  state.counters["p99_ratio"] = percentile(latencies, 0.99) / percentile(bare, 0.99);
}

BENCHMARK(injectControlToWindow)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
