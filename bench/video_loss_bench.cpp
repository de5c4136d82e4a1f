// Video and control over a lossy link, today's offer (keyframe requests
// only) beside the offer with retransmission (generic NACK and RTX), in one
// run: the session over the real engine, sending a pushed 1280x720 H.264
// video, against headless Chromium (tools/browser-phone) in a network
// namespace of its own behind a veth link that loses UDP datagrams in both
// directions (nftables in each end's namespace) or is cut. Run as root, in
// the release preset. Each iteration has a new link, session and phone.
//
// - VideoUnderLoss/loss:<%>/retransmission:<0|1>: one minute at the loss.
//   "gaps_per_min": gaps of 200 ms or more between two frames that the
//   phone's video element presented (the minute's start and end count as
//   frames); "frozen_s_per_min": their total length; "fps": frames presented
//   per second; "ack_p50_ms", "ack_p95_ms": a click (pointer.down, then
//   pointer.up) every 100 ms on the control channel, until its "input-ack"
//   is back at the phone; "acks_unanswered": clicks without one at the end.
//   Goal: at 1 % and 5 %, no more than 1 s frozen per minute.
// - OutageRecovery/retransmission:<0|1>: the link is cut for 10 s and
//   restored with the phone's default route; "link_up_to_frame_ms" (median
//   and largest of the iterations): from just before the link's return until
//   the phone presents a frame. Goal: 250 ms.
//
// Both offers follow side by side in one table, with the machine's load
// average before and after.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/spawn.h"
#include "protocol/control_acknowledgement.h"
#include "rtc/testing/private_network.h"
#include "session/webrtc/testing/phone_session.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using rtc::testing::PhoneNetwork;
using rtc::testing::runUntil;

constexpr auto kMeasured = 60s;
constexpr auto kOutage = 10s;
constexpr double kGapMs = 200;
constexpr int kClickIntervalMs = 100;

double epochMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

std::vector<double> numbers(const Value& list) {
  std::vector<double> out;
  for (const auto& value : list.asList()) out.push_back(value.asNumber());
  return out;
}

struct Gaps {
  int count = 0;
  double totalMs = 0;
};

// The gaps of at least kGapMs between the measurement's presented frames,
// its start and end counting as frames.
Gaps gapsOf(const ValueMap& measurement) {
  Gaps gaps;
  double last = measurement.get("from").asNumber();
  auto step = [&](double at) {
    if (at - last >= kGapMs) {
      ++gaps.count;
      gaps.totalMs += at - last;
    }
    last = at;
  };
  for (double at : numbers(measurement.get("frameTimes"))) step(at);
  step(measurement.get("to").asNumber());
  return gaps;
}

// One measured figure of one offer, for the table.
struct Figure {
  std::string name;
  bool retransmission;
  double value;
};

std::vector<Figure>& figures() {
  static std::vector<Figure> all;
  return all;
}

void record(benchmark::State& state, const std::string& name, const std::string& counter, bool retransmission,
            double value) {
  state.counters[counter] = value;
  figures().push_back({name, retransmission, value});
}

// A link, a session over it and the phone behind it.
class Run {
 public:
  explicit Run(bool retransmission) {
    testing::PhoneSession::Options options;
    options.engine.localAddresses = {PhoneNetwork::kHostAddress};
    options.engine.retransmission = retransmission;
    options.phoneCommand = network.inside({"node", ORVANE_BROWSER_PHONE_SCRIPT});
    options.width = 1280;
    options.height = 720;
    rig = std::make_unique<testing::PhoneSession>(loop, std::move(options));
    // The host acknowledges every control message at once.
    acks_ = rig->session->controlMessages().listen([this](const protocol::ControlMessage& message) {
      spawn(rig->session->sendControlAcknowledgement(protocol::ControlAcknowledgement(
                message.sequence(), protocol::ControlAckDisposition::applied, std::nullopt)),
            [](std::exception_ptr) {});
    });
  }

  // Connected, with video presented for a moment.
  void connect() {
    if (!rig->join()) throw std::runtime_error("the session's signaling did not reach the server");
    expect("the session connected", [&] { return rig->session->phase() == SessionPhase::connected; });
    expect("video presented", [&] { return phone().framesPresented > 30; });
    wait(2s);
  }

  ~Run() {
    acks_.cancel();
    rig->close();
  }

  testing::PhoneRelay& phone() { return *rig->relay; }
  void wait(Duration period) { runUntil(loop, [] { return false; }, period); }

  // The phone's measurement from now until the period has passed.
  ValueMap measure(std::optional<int> clickIntervalMs, Duration period) {
    phone().measure(clickIntervalMs);
    wait(period);
    return report();
  }

  // Ends the phone's running measurement.
  ValueMap report() {
    const auto before = phone().measurements.size();
    phone().report();
    expect("the phone's measurement", [&] { return phone().measurements.size() > before; });
    return phone().measurements.back();
  }

  AsioLoop loop;
  PhoneNetwork network;
  std::unique_ptr<testing::PhoneSession> rig;

 private:
  void expect(const std::string& what, const std::function<bool()>& done) {
    if (!runUntil(loop, done, 30s)) throw std::runtime_error("no " + what);
  }

  StreamSubscription acks_;
};

void VideoUnderLoss(benchmark::State& state) {
  const int loss = static_cast<int>(state.range(0));
  const bool retransmission = state.range(1) != 0;
  const std::string name = std::to_string(loss) + " % loss: ";
  try {
    for (auto _ : state) {
      Run run(retransmission);
      run.connect();
      run.network.setLoss(loss);
      const ValueMap measurement = run.measure(kClickIntervalMs, kMeasured);
      const double minutes = (measurement.get("to").asNumber() - measurement.get("from").asNumber()) / 60'000;
      const Gaps gaps = gapsOf(measurement);
      const auto roundTrips = numbers(measurement.get("roundTrips"));
      record(state, name + "video gaps per minute", "gaps_per_min", retransmission, gaps.count / minutes);
      record(state, name + "frozen seconds per minute", "frozen_s_per_min", retransmission,
             gaps.totalMs / 1000 / minutes);
      record(state, name + "frames presented per second", "fps", retransmission,
             static_cast<double>(measurement.get("presented").asInt()) / (minutes * 60));
      record(state, name + "control ack p50 ms", "ack_p50_ms", retransmission, percentile(roundTrips, 0.5));
      record(state, name + "control ack p95 ms", "ack_p95_ms", retransmission, percentile(roundTrips, 0.95));
      record(state, name + "control acks unanswered", "acks_unanswered", retransmission,
             static_cast<double>(measurement.get("unanswered").asInt()));
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(VideoUnderLoss)
    ->ArgsProduct({{1, 5, 20}, {0, 1}})
    ->ArgNames({"loss", "retransmission"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

void OutageRecovery(benchmark::State& state) {
  const bool retransmission = state.range(0) != 0;
  std::vector<double> delays;
  try {
    for (auto _ : state) {
      Run run(retransmission);
      run.connect();
      run.network.cut();
      run.wait(kOutage - 1s);
      run.phone().measure(std::nullopt);
      run.wait(1s);
      const double returnedAt = epochMs();
      run.network.restore();
      run.wait(10s);
      const auto frames = numbers(run.report().get("frameTimes"));
      const auto first = std::find_if(frames.begin(), frames.end(), [&](double at) { return at > returnedAt; });
      if (first == frames.end()) throw std::runtime_error("no frame within 10 s of the link's return");
      delays.push_back(*first - returnedAt);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  record(state, "outage: link up to a new frame, median ms", "link_up_to_frame_ms", retransmission,
         percentile(delays, 0.5));
  record(state, "outage: link up to a new frame, largest ms", "link_up_to_frame_max_ms", retransmission,
         *std::max_element(delays.begin(), delays.end()));
}
BENCHMARK(OutageRecovery)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("retransmission")
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Each figure's values per offer (one per repetition), in the order measured.
void printTable(const std::string& loadBefore, const std::string& loadAfter) {
  std::vector<std::string> order;
  std::map<std::string, std::map<bool, std::string>> cells;
  for (const auto& figure : figures()) {
    if (!cells.count(figure.name)) order.push_back(figure.name);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", figure.value);
    auto& cell = cells[figure.name][figure.retransmission];
    cell += (cell.empty() ? "" : " / ") + std::string(text);
  }
  std::printf("\n%-48s %-18s %s\n", "", "today's offer", "with retransmission");
  for (const auto& name : order) {
    std::printf("%-48s %-18s %s\n", name.c_str(), cells[name][false].c_str(), cells[name][true].c_str());
  }
  std::printf("load average (1, 5, 15 min) before: %s, after: %s\n", loadBefore.c_str(), loadAfter.c_str());
}

}  // namespace
}  // namespace orvane::session

int main(int argc, char** argv) {
  // Before any thread starts: a namespace is per thread.
  const std::string problem = orvane::rtc::testing::enterPrivateNetwork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!problem.empty()) {
    std::fprintf(stderr, "no private network namespace (run as root): %s\n", problem.c_str());
    return 1;
  }
  const std::string loadBefore = orvane::session::loadAverage();
  benchmark::RunSpecifiedBenchmarks();
  orvane::session::printTable(loadBefore, orvane::session::loadAverage());
  benchmark::Shutdown();
  return 0;
}
