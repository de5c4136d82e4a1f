// Remote input under Xvfb + openbox, each figure beside the bare XTest round
// trip it is measured against, in the same run (p50 and p99 in
// milliseconds, and the ratio of the p99s):
// - injectControlToWindow: "injectControl" sent on the bridge channel until
//   the test window receives the pointer event, beside a motion event faked
//   and flushed on a connection of our own until the window reports it; the
//   goal is our p99 within 2x of the bare one.
// - releaseDuringText: while a long text is being typed, the release of
//   held input on the loop thread (its wait for the one character being
//   posted), beside the post of one such character on a connection of our
//   own (a spare key code given the character, pressed and released, and
//   the server's answer); the goal is our p99 within the bare one. Every
//   other iteration sends "releaseRemoteInput" on the channel instead and
//   times its answer (answer_p50_ms, answer_p99_ms), which adds the
//   channel's two turns of the loop.
// - cjkText/N: a text of 4,000 CJK characters, N different ones in turn,
//   none on a key of the keyboard: the changes of the master keyboard's map
//   it makes (keymap_changes) and its characters a second; the window
//   manager's processor time for the whole text (wm_cpu_s, until it is idle
//   again; goal under 1 s); with the text typing again, the time from the
//   user's click on another window until that window is active
//   (click_to_focus_ms, goal under 250 ms); and, the user having clicked
//   during a third text, the time from the release of the phone's input
//   until the pointer follows the user's mouse (pointer_after_release_ms,
//   goal under 100 ms). A text that could not be typed (its window not
//   brought forward in time) leaves its figure at -1.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "core/async/asio_loop.h"
#include "core/async/timeout.h"
#include "core/async/timer.h"
#include "core/text.h"
#include "native/host_bridge/input/input_injection.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/testing/keymap_changes.h"
#include "native/host_bridge/x11/testing/users_mouse.h"
#include "native/host_bridge/x11/x11_host_bridge.h"

namespace {

using namespace orvane;
using namespace orvane::native;

using Latencies = std::vector<double>;
using Clock = std::chrono::steady_clock;

double percentile(Latencies& latencies, double p) {
  std::sort(latencies.begin(), latencies.end());
  return latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
}

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(benchmark::State& state, Latencies& ours, Latencies& bare, const std::string& bareName) {
  if (ours.empty() || bare.empty()) return;
  state.counters["p50_ms"] = percentile(ours, 0.50);
  state.counters["p99_ms"] = percentile(ours, 0.99);
  state.counters[bareName + "_p50_ms"] = percentile(bare, 0.50);
  state.counters[bareName + "_p99_ms"] = percentile(bare, 0.99);
  state.counters["p99_ratio"] = percentile(ours, 0.99) / percentile(bare, 0.99);
}

// The desktop, the test window and the bridge on its channel.
struct Rig {
  x11::testing::DesktopSession session{false};
  x11::testing::ChildProcess& window = session.startWindow();
  AsioLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<HostBridgePlugin> plugin;
  std::unique_ptr<MethodChannel> channel;
  ValueMap source;

  Rig() {
    auto [libraryEnd, nativeEnd] = Messenger::createPair();
    library = libraryEnd;
    x11::X11HostBridgeSettings settings;
    settings.displayName = session.display();
    settings.logindBusAddress = "unix:path=/nonexistent/orvane-no-logind";
    plugin = x11::registerX11HostBridge(nativeEnd, settings);
    channel = std::make_unique<MethodChannel>(library, kHostBridgeChannel);
    source = call("listSources").asList().front().asMap();
  }

  Future<Value> invoke(const std::string& method, Value arguments = {}) {
    return channel->invokeMethod(method, std::move(arguments));
  }

  Value call(const std::string& method, Value arguments = {}) {
    return loop.runUntilComplete(timeout(invoke(method, std::move(arguments)), std::chrono::seconds(10)));
  }

  Value control(const std::string& type, ValueMap payload) {
    return Value(ValueMap{{"sourceId", source.get("id")},
                          {"message", Value(ValueMap{{"sequence", Value(1)},
                                                     {"geometryVersion", source.get("geometryVersion")},
                                                     {"type", Value(type)},
                                                     {"payload", Value(std::move(payload))}})}});
  }
};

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
    auto start = Clock::now();
    XTestFakeMotionEvent(d, -1, static_cast<int>(std::lround(left + x * width)),
                         static_cast<int>(std::lround(top + 0.5 * height)), CurrentTime);
    XFlush(d);
    if (!window.waitForLine([&](const std::string& line) { return line == expected; }, std::chrono::seconds(5))) break;
    latencies.push_back(millisecondsSince(start));
  }
  XCloseDisplay(d);
  return latencies;
}

void injectControlToWindow(benchmark::State& state) {
  Rig rig;
  const ValueMap& frame = rig.source.get("frame").asMap();
  double width = frame.get("width").asDouble();
  double height = frame.get("height").asDouble();

  Latencies bare =
      bareXTestRoundTrips(rig.session.display(), rig.window, frame, static_cast<int>(state.max_iterations));
  if (bare.empty()) {
    state.SkipWithError("the test window did not receive the bare XTest event");
    return;
  }

  Latencies latencies;
  int step = 0;
  for (auto _ : state) {
    double x = stepX(step++);
    std::string expected = motionLine(x, width, height);
    auto start = Clock::now();
    rig.call("injectControl", rig.control("pointer.move", {{"x", Value(x)}, {"y", Value(0.5)}}));
    if (!rig.window.waitForLine([&](const std::string& line) { return line == expected; }, std::chrono::seconds(5))) {
      state.SkipWithError("the test window did not receive the event");
      break;
    }
    latencies.push_back(millisecondsSince(start));
  }
  report(state, latencies, bare, "bare");
}

BENCHMARK(injectControlToWindow)->Iterations(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Characters that all need a spare key code, in more kinds than there are
// spare codes, so that each one is given its code anew.
const char* const kTextCharacters[] = {"\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE5\x9B\x9B",
                                       "\xE4\xBA\x94", "\xE5\x85\xAD", "\xE4\xB8\x83", "\xE5\x85\xAB"};
constexpr std::uint32_t kFirstTextKeysym = 0x01004e00;

// One typed character's post, bare: the highest key code given the
// character, pressed and released, and the server's answer. The code is
// given no keysym again at the end.
Latencies bareCharacterPosts(const std::string& display, int count) {
  Latencies latencies;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return latencies;
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(d, &minKeycode, &maxKeycode);
  for (int i = 0; i < count; ++i) {
    KeySym syms[2] = {kFirstTextKeysym + static_cast<KeySym>(i % 8), kFirstTextKeysym + static_cast<KeySym>(i % 8)};
    auto start = Clock::now();
    XChangeKeyboardMapping(d, maxKeycode, 2, syms, 1);
    XTestFakeKeyEvent(d, static_cast<unsigned>(maxKeycode), True, CurrentTime);
    XTestFakeKeyEvent(d, static_cast<unsigned>(maxKeycode), False, CurrentTime);
    XSync(d, True);
    latencies.push_back(millisecondsSince(start));
  }
  KeySym none[2] = {NoSymbol, NoSymbol};
  XChangeKeyboardMapping(d, maxKeycode, 2, none, 1);
  XSync(d, True);
  XCloseDisplay(d);
  return latencies;
}

// Presses and releases z on a connection of our own and reads the window's
// lines up to it: whatever was typed before is behind us.
bool drainWindow(Rig& rig) {
  Display* d = XOpenDisplay(rig.session.display().c_str());
  if (d == nullptr) return false;
  KeyCode z = XKeysymToKeycode(d, XK_z);
  XTestFakeKeyEvent(d, z, True, CurrentTime);
  XTestFakeKeyEvent(d, z, False, CurrentTime);
  XSync(d, True);
  XCloseDisplay(d);
  return rig.window
      .waitForLine([](const std::string& line) { return line == "key-up 7a z"; }, std::chrono::seconds(10))
      .has_value();
}

// Runs the loop until the window has the first character of the text;
// false when the typing ended first.
bool typingStarted(Rig& rig, const Future<Value>& typing) {
  bool started = false;
  Timer look = Timer::periodic(std::chrono::milliseconds(1), [&] {
    while (auto line = started ? std::nullopt : rig.window.readLine(std::chrono::milliseconds(0))) {
      started = line->rfind("key-down", 0) == 0;
    }
  });
  rig.loop.runUntil([&] { return started || typing.isDone(); });
  return started;
}

void releaseDuringText(benchmark::State& state) {
  Rig rig;
  Latencies bare = bareCharacterPosts(rig.session.display(), static_cast<int>(state.max_iterations));
  std::string text;
  for (int i = 0; i < 4096; ++i) text += kTextCharacters[i % 8];

  Latencies waits;
  Latencies answers;
  for (auto _ : state) {
    auto typing = rig.invoke("injectControl", rig.control("text.insert", {{"text", Value(text)}}));
    if (!typingStarted(rig, typing)) {
      state.SkipWithError("the text was not typed");
      break;
    }
    auto start = Clock::now();
    if (waits.size() > answers.size()) {
      rig.loop.runUntilComplete(rig.invoke("releaseRemoteInput"));
      answers.push_back(millisecondsSince(start));
    } else {
      releaseInputHeldState(rig.plugin->core());
      waits.push_back(millisecondsSince(start));
    }
    rig.loop.runUntil([&] { return typing.isDone(); });
    if (!typing.hasError() || !drainWindow(rig)) {
      state.SkipWithError("the release did not end the text");
      break;
    }
  }
  report(state, waits, bare, "bare_character");
  if (answers.empty()) return;
  state.counters["answer_p50_ms"] = percentile(answers, 0.50);
  state.counters["answer_p99_ms"] = percentile(answers, 0.99);
}

BENCHMARK(releaseDuringText)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// A process's processor time (user and system) in seconds.
double processorSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string field;
  for (int skipped = 0; skipped < 11; ++skipped) fields >> field;
  double user = 0;
  double system = 0;
  fields >> user >> system;
  return (user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Waits until the process has used no processor time for half a second.
void waitUntilIdle(pid_t pid) {
  for (double before = -1, now = processorSeconds(pid); now != before; now = processorSeconds(pid)) {
    before = now;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// 4,000 CJK characters, the kinds different ones from first in turn.
std::string cjkText(char32_t first, std::int64_t kinds) {
  std::string text;
  for (std::int64_t i = 0; i < 4000; ++i) text += encodeUtf8(first + static_cast<char32_t>(i % kinds));
  return text;
}

// Runs the loop (and reads the window's output, so that it never waits on
// it) until done.
void runReadingWindow(Rig& rig, const std::function<bool()>& done) {
  Timer look = Timer::periodic(std::chrono::milliseconds(1), [&] {
    while (rig.window.readLine(std::chrono::milliseconds(0))) {
    }
  });
  rig.loop.runUntil(done);
}

void cjkText(benchmark::State& state) {
  Rig rig;
  rig.session.startWindow(x11::testing::TestWindowOptions{.title = "Users", .x = 600});
  unsigned long usersWindow = 0;
  const Value sources = rig.call("listSources");
  for (const auto& entry : sources.asList()) {
    if (entry.asMap().get("windowTitle") == Value("Users")) {
      usersWindow = std::stoul(entry.asMap().get("id").asString().substr(7));
    }
  }
  x11::testing::KeymapChanges keymap(rig.session.display());
  x11::testing::UsersMouse mouse(rig.session.display());
  const pid_t windowManager = rig.session.windowManagerPid();
  auto active = [&] { return rig.session.rootWindowList("_NET_ACTIVE_WINDOW"); };
  for (auto _ : state) {
    // The whole text.
    waitUntilIdle(windowManager);
    const int changes = keymap.count();
    const double cpu = processorSeconds(windowManager);
    auto start = Clock::now();
    auto typing = rig.invoke("injectControl", rig.control("text.insert", {{"text", Value(cjkText(0x4E00, state.range(0)))}}));
    runReadingWindow(rig, [&] { return typing.isDone(); });
    const double seconds = millisecondsSince(start) / 1000;
    if (typing.hasError()) {
      state.SkipWithError("the text was not typed");
      break;
    }
    state.counters["keymap_changes"] = keymap.count() - changes;
    state.counters["chars_per_s"] = 4000 / seconds;
    waitUntilIdle(windowManager);
    state.counters["wm_cpu_s"] = processorSeconds(windowManager) - cpu;

    // The user's click while another text types.
    typing = rig.invoke("injectControl", rig.control("text.insert", {{"text", Value(cjkText(0x5E00, state.range(0)))}}));
    state.counters["click_to_focus_ms"] = -1;
    state.counters["pointer_after_release_ms"] = -1;
    if (!typingStarted(rig, typing)) break;
    start = Clock::now();
    mouse.click(800, 250);
    runReadingWindow(rig, [&] { return active() == std::vector<unsigned long>{usersWindow} ||
                                       millisecondsSince(start) > 60'000; });
    state.counters["click_to_focus_ms"] = millisecondsSince(start);
    runReadingWindow(rig, [&] { return typing.isDone(); });
    waitUntilIdle(windowManager);

    // The user clicks during a third text, and the phone's input is let go
    // (as the emergency chord does): the user's mouse moves on.
    typing = rig.invoke("injectControl", rig.control("text.insert", {{"text", Value(cjkText(0x6E00, state.range(0)))}}));
    if (!typingStarted(rig, typing)) break;
    mouse.click(800, 250);
    releaseInputHeldState(rig.plugin->core());
    start = Clock::now();
    mouse.move(900, 300);
    while (mouse.position() != std::pair{900, 300} && millisecondsSince(start) < 60'000) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    state.counters["pointer_after_release_ms"] = millisecondsSince(start);
    runReadingWindow(rig, [&] { return typing.isDone(); });
  }
}

BENCHMARK(cjkText)->Arg(4000)->Arg(8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
