// Remote input latency: "injectControl" sent on the bridge channel until the
// test window (Xvfb + openbox) receives the pointer event. Reports p50 and
// p99 in milliseconds; the goal is p99 <= 5 ms.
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
  double width = source.get("frame").asMap().get("width").asDouble();
  double height = source.get("frame").asMap().get("height").asDouble();

  std::vector<double> latencies;
  int step = 0;
  for (auto _ : state) {
    double x = 0.1 + 0.8 * ((step++ % 17) / 16.0);
    ValueMap message{{"sequence", Value(step)},
                     {"geometryVersion", source.get("geometryVersion")},
                     {"type", Value("pointer.move")},
                     {"payload", Value(ValueMap{{"x", Value(x)}, {"y", Value(0.5)}})}};
    std::string expected = "motion " + std::to_string(static_cast<int>(std::lround(x * width))) + " " +
                           std::to_string(static_cast<int>(std::lround(0.5 * height)));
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
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double p) { return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))]; };
  state.counters["p50_ms"] = percentile(0.50);
  state.counters["p99_ms"] = percentile(0.99);
}

BENCHMARK(injectControlToWindow)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
