// A phone that floods the control channels, end to end: the orvane
// executable as this build makes it shares a test window on a throwaway
// desktop (Xvfb + openbox) against the local control server, and
// orvane-phone sends a burst of input messages all at once (its "repeat"
// command). Each case runs in a process of its own.
//
// - Flood/key_down, Flood/key_up: 500,000 presses, or releases, of the key
//   that types "a". Flood/pointer_move: 500,000 pointer moves, alternately at
//   two points, then one at a third.
//   Counters: the executable's resident and anonymous memory in MB before
//   the flood ("rss_before_mb", "anon_before_mb"), the highest sampled every
//   20 ms during it ("rss_peak_mb", "anon_peak_mb") and 2 s after its end
//   ("rss_after_mb", "anon_after_mb"); "sent_s", from the burst's command to
//   the phone until it had sent the last message; "last_answer_s", until the
//   last answer reached the phone (moves go unanswered: until the test window
//   saw the pointer at the last move's point).
// - HeldThroughScrolls: with "a" and the primary button held, 3,000 scrolls
//   (alternately down and up, so that none merge) and right behind them the
//   key's and the button's releases. "key_released" and "button_released"
//   are 1 when the test window saw the release and the X server no longer
//   holds the key or button after the last answer; "repeats_after" counts
//   the window's presses of "a" from 0.5 s to 3.5 s after the last answer
//   (auto-repeat of a key left held); "key_up_applied" and
//   "pointer_up_applied" are 1 when those two were answered applied.
//
// The answers of every case: "applied", "ignored", "rejected" (of them
// "processing_failed"), "unanswered" (the phone's wait of an hour for one
// ran out), and "in_order", 1 when every answer came in the order of the
// messages. Each release is carried out, one injection each: the flood of
// releases takes minutes.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>

#include "e2e/rig/sharing_run.h"
#include "native/host_bridge/x11/testing/users_mouse.h"
#include "sharing_steps.h"

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;

constexpr int kFlood = 500'000;
constexpr int kScrolls = 3'000;
// The virtual key code of the key that types "a", and its keysym as the
// test window prints it.
constexpr int kKeyA = 0;
constexpr const char* kWindowKeyDownA = "key-down 61 ";
constexpr const char* kWindowKeyUpA = "key-up 61 ";

struct Memory {
  double rssMb = 0;
  double anonMb = 0;
};

// A process's VmRSS and RssAnon, from /proc/PID/status.
Memory memoryOf(pid_t pid) {
  return {statusMb(std::to_string(pid), "VmRSS:"), statusMb(std::to_string(pid), "RssAnon:")};
}

// The phone's "sent", "ack" and "ack-missing" lines since a mark, tallied as
// they come.
struct Answers {
  explicit Answers(std::size_t mark) : next(mark) {}

  std::size_t next;
  std::int64_t sent = 0;
  std::int64_t answered = 0;
  std::int64_t applied = 0;
  std::int64_t ignored = 0;
  std::int64_t rejected = 0;
  std::int64_t processingFailed = 0;
  std::int64_t unanswered = 0;
  std::int64_t lastSequence = 0;
  bool inOrder = true;
  // The last answer of each kind of message: its disposition.
  std::map<std::string, std::string> lastOf;

  void read(const PhoneUnderTest& phone) {
    const auto& lines = phone.lines();
    for (; next < lines.size(); ++next) {
      const ValueMap& line = lines[next];
      const Value& type = line.get("type");
      if (type == Value("sent")) ++sent;
      if (type == Value("ack-missing")) ++unanswered;
      if (type != Value("ack")) continue;
      ++answered;
      const std::int64_t sequence = line.get("sequence").asInt();
      inOrder = inOrder && sequence > lastSequence;
      lastSequence = sequence;
      const std::string disposition = line.get("disposition").asString();
      if (disposition == "applied") ++applied;
      if (disposition == "ignored") ++ignored;
      if (disposition == "rejected") ++rejected;
      if (line.get("reason") == Value("processing-failed")) ++processingFailed;
      lastOf[line.get("control").asString()] = disposition;
    }
  }

  void report(benchmark::State& state) const {
    state.counters["applied"] = static_cast<double>(applied);
    state.counters["ignored"] = static_cast<double>(ignored);
    state.counters["rejected"] = static_cast<double>(rejected);
    state.counters["processing_failed"] = static_cast<double>(processingFailed);
    state.counters["unanswered"] = static_cast<double>(unanswered);
    state.counters["in_order"] = inOrder ? 1 : 0;
  }
};

// A run whose phone waits long enough for the answers to a flood.
SharingRunOptions runOptions() {
  return {.testWindow = {}, .phoneArguments = {"--ack-timeout", "3600"}, .serverArguments = {}, .orvaneWindow = false};
}

// Orvane signed in with remote access on, then started again as the
// executable, paired with the phone and sharing the test window.
void shareFromTheExecutable(SharingRun& run) {
  run.signIn();
  run.turnOnRemoteAccess();
  const std::string firstLink = *run.server->latestPairingLink();
  run.restartAsExecutable(ORVANE_BENCH_ORVANE);
  run.expect("the executable's standby room", [&] { return run.server->latestPairingLink() != firstLink; }, 60s);
  run.pairPhone();
  run.joinRoom();
  run.selectTestWindow();
}

// Hands each line the test window has printed so far to each.
void readWindow(SharingRun& run, const std::function<void(const std::string&)>& each) {
  while (auto line = run.testWindow->readLine(0ms)) each(*line);
}

// The phone's command that sends the commands' messages count times over,
// all at once.
ValueMap burst(ValueList commands, int count = 1) {
  return {{"type", "repeat"}, {"count", count}, {"commands", std::move(commands)}};
}

ValueMap key(const char* action) { return {{"type", "key"}, {"action", action}, {"keyCode", kKeyA}}; }

ValueMap pointer(const char* action, double x, double y) {
  return {{"type", "pointer"}, {"action", action}, {"x", x}, {"y", y}, {"button", 0}};
}

double seconds(std::int64_t fromNs, std::int64_t toNs) { return static_cast<double>(toNs - fromNs) / 1e9; }

enum class FloodOf { keyDown, keyUp, pointerMove };

void Flood(benchmark::State& state, FloodOf kind) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  try {
    SharingRun run(runOptions());
    shareFromTheExecutable(run);
    const pid_t orvane = run.executable->pid();
    const ValueMap flood = kind == FloodOf::keyDown ? burst({key("down")}, kFlood)
                           : kind == FloodOf::keyUp ? burst({key("up")}, kFlood)
                                                    : burst({pointer("move", 0.25, 0.5), pointer("move", 0.5, 0.5)},
                                                            kFlood / 2);
    // Where the last move puts the pointer in the 400x300 window.
    const std::string lastMove = "motion 300 75";
    for (auto _ : state) {
      Answers answers(run.phone->mark());
      const Memory before = memoryOf(orvane);
      Memory peak = before;
      std::int64_t nextSampleNs = 0;
      bool lastMoveSeen = false;
      std::int64_t sentNs = 0;
      std::int64_t lastAnswerNs = 0;
      const auto watch = [&] {
        const std::int64_t now = steadyNs();
        if (now >= nextSampleNs) {
          const Memory memory = memoryOf(orvane);
          peak = {std::max(peak.rssMb, memory.rssMb), std::max(peak.anonMb, memory.anonMb)};
          nextSampleNs = now + 20'000'000;
        }
        answers.read(*run.phone);
        readWindow(run, [&](const std::string& line) { lastMoveSeen = lastMoveSeen || line == lastMove; });
        if (sentNs == 0 && answers.sent >= kFlood) sentNs = now;
        const bool over = kind == FloodOf::pointerMove ? lastMoveSeen : answers.answered + answers.unanswered == kFlood;
        if (over && lastAnswerNs == 0) lastAnswerNs = now;
      };
      const std::int64_t startNs = steadyNs();
      run.phone->send(flood);
      if (kind == FloodOf::pointerMove) run.phone->send(pointer("move", 0.75, 0.25));
      run.expect("the flood's last answer", [&] {
        watch();
        return lastAnswerNs != 0;
      }, 3600s);
      run.waitUntil([&] {
        watch();
        return false;
      }, 2s);
      const Memory after = memoryOf(orvane);
      state.counters["rss_before_mb"] = before.rssMb;
      state.counters["rss_peak_mb"] = peak.rssMb;
      state.counters["rss_after_mb"] = after.rssMb;
      state.counters["anon_before_mb"] = before.anonMb;
      state.counters["anon_peak_mb"] = peak.anonMb;
      state.counters["anon_after_mb"] = after.anonMb;
      state.counters["sent_s"] = seconds(startNs, sentNs);
      state.counters["last_answer_s"] = seconds(startNs, lastAnswerNs);
      answers.report(state);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
}
BENCHMARK_CAPTURE(Flood, key_down, FloodOf::keyDown)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Flood, key_up, FloodOf::keyUp)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(Flood, pointer_move, FloodOf::pointerMove)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

struct HeldOnTheServer {
  bool key = false;
  bool button = false;
};

// Whether the X server holds the key that types "a" and the primary button.
HeldOnTheServer heldOnTheServer(const std::string& display) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) throw StepFailure("cannot open the display " + display);
  char keys[32];
  XQueryKeymap(x, keys);
  const KeyCode a = XKeysymToKeycode(x, XK_a);
  const unsigned int mask = native::x11::testing::pointerOf(x).mask;
  XCloseDisplay(x);
  return {((keys[a / 8] >> (a % 8)) & 1) != 0, (mask & Button1Mask) != 0};
}

void HeldThroughScrolls(benchmark::State& state) {
  if (!networkProblem().empty()) return state.SkipWithError(networkProblem().c_str());
  try {
    SharingRun run(runOptions());
    shareFromTheExecutable(run);
    ValueList commands{key("down"), pointer("down", 0.5, 0.5)};
    for (int i = 0; i < kScrolls; ++i) {
      commands.push_back(
          ValueMap{{"type", "scroll"}, {"deltaX", 0}, {"deltaY", i % 2 == 0 ? 120 : -120}, {"x", 0.5}, {"y", 0.5}});
    }
    commands.push_back(key("up"));
    commands.push_back(pointer("up", 0.5, 0.5));
    const auto expected = static_cast<std::int64_t>(commands.size());
    const ValueMap holdScrollRelease = burst(std::move(commands));
    for (auto _ : state) {
      Answers answers(run.phone->mark());
      bool keyUpSeen = false;
      bool releaseSeen = false;
      const auto seeReleases = [&](const std::string& line) {
        keyUpSeen = keyUpSeen || line.starts_with(kWindowKeyUpA);
        releaseSeen = releaseSeen || line.starts_with("release 1 ");
      };
      readWindow(run, [](const std::string&) {});
      const std::int64_t startNs = steadyNs();
      run.phone->send(holdScrollRelease);
      run.expect("the last answer", [&] {
        answers.read(*run.phone);
        readWindow(run, seeReleases);
        return answers.answered + answers.unanswered == expected;
      }, 600s);
      const std::int64_t lastAnswerNs = steadyNs();
      const HeldOnTheServer stillHeld = heldOnTheServer(run.desktop->display());
      int repeatsAfter = 0;
      run.waitUntil([&] {
        const bool counting = steadyNs() - lastAnswerNs >= 500'000'000;
        readWindow(run, [&](const std::string& line) {
          seeReleases(line);
          if (counting && line.starts_with(kWindowKeyDownA)) ++repeatsAfter;
        });
        return false;
      }, 3500ms);
      state.counters["key_released"] = keyUpSeen && !stillHeld.key ? 1 : 0;
      state.counters["button_released"] = releaseSeen && !stillHeld.button ? 1 : 0;
      state.counters["repeats_after"] = repeatsAfter;
      state.counters["key_up_applied"] = answers.lastOf["key.up"] == "applied" ? 1 : 0;
      state.counters["pointer_up_applied"] = answers.lastOf["pointer.up"] == "applied" ? 1 : 0;
      state.counters["last_answer_s"] = seconds(startNs, lastAnswerNs);
      answers.report(state);
    }
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
}
BENCHMARK(HeldThroughScrolls)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace orvane::e2e

int main(int argc, char** argv) {
  return orvane::e2e::runSharingBenchmarks(
      argc, argv, {"Flood/key_down", "Flood/key_up", "Flood/pointer_move", "HeldThroughScrolls"});
}
