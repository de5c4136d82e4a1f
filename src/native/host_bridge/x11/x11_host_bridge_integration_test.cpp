// The bridge over a real X server (Xvfb + openbox) and, for availability, a
// fake logind on a private bus; the test window reports what it receives.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "core/async/asio_loop.h"
#include "core/async/timeout.h"
#include "core/async/timer.h"
#include "core/text.h"
#include "native/host_bridge/imaging/image.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/host_bridge/x11/testing/keymap_changes.h"
#include "native/host_bridge/x11/testing/users_keyboard.h"
#include "native/host_bridge/x11/testing/users_mouse.h"
#include "native/host_bridge/x11/x11_host_bridge.h"
#include "platform/process.h"
#include "platform/xdg_directories.h"

// Xlib's internals, for its global lock; its min and max macros go.
#include <X11/Xlibint.h>
#undef min
#undef max

// Xlib keeps a few process-wide tables (locale, extensions, error
// database) for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libX11.so\nleak:libxcb.so\n"; }

namespace orvane::native::x11 {
namespace {

using testing::ChildProcess;
using testing::DesktopSession;
using testing::KeymapChanges;
using testing::PointerState;
using testing::pointerOf;
using testing::TestWindowOptions;
using testing::UsersKeyboard;
using testing::UsersMouse;

constexpr auto kWait = std::chrono::seconds(10);

class X11HostBridgeTest : public ::testing::Test {
 protected:
  // beforeBridge runs once the desktop is up and before the bridge starts.
  void start(bool withLogind = false, const std::function<void()>& beforeBridge = {}) {
    session = std::make_unique<DesktopSession>(withLogind);
    if (beforeBridge) beforeBridge();
    auto [library, native] = Messenger::createPair();
    libraryMessenger = library;
    X11HostBridgeSettings settings;
    settings.displayName = session->display();
    settings.logindBusAddress =
        withLogind ? session->busAddress() : "unix:path=/nonexistent/orvane-no-logind";
    plugin = registerX11HostBridge(native, settings);
    channel = std::make_unique<MethodChannel>(libraryMessenger, kHostBridgeChannel);
  }

  void TearDown() override {
    eventSubscription.cancel();
    events.reset();
    channel.reset();
    plugin.reset();
    // The answers the bridge's workers posted before they were joined hold
    // its desktop: let them go while the display is still there.
    loop.poll();
    session.reset();
  }

  Value call(const std::string& method, Value arguments = {}) {
    return loop.runUntilComplete(timeout(channel->invokeMethod(method, std::move(arguments)), kWait));
  }

  // The listed source of the window with this title.
  ValueMap source(const std::string& title) {
    Value list = call("listSources");
    for (const auto& entry : list.asList()) {
      const ValueMap& map = entry.asMap();
      if (map.get("windowTitle") == Value(title)) return map;
    }
    ADD_FAILURE() << "no source titled " << title;
    return {};
  }

  Value control(const ValueMap& source, const std::string& type, ValueMap payload) {
    return Value(ValueMap{{"sourceId", source.get("id")},
                          {"message", Value(ValueMap{{"sequence", Value(1)},
                                                     {"geometryVersion", source.get("geometryVersion")},
                                                     {"type", Value(type)},
                                                     {"payload", Value(std::move(payload))}})}});
  }

  // Records what the event channel reports.
  void listenToEvents() {
    events = std::make_unique<EventChannel>(libraryMessenger, kHostBridgeEventChannel);
    eventSubscription = events->receiveBroadcastStream().listen([this](const Value& v) { received.push_back(v); });
  }

  bool waitForCount(std::size_t count) {
    bool late = false;
    Timer guard = Timer::oneShot(kWait, [&] { late = true; });
    loop.runUntil([&] { return received.size() >= count || late; });
    return received.size() >= count;
  }

  static Value unavailable(const char* reason) {
    return Value(ValueMap{{"available", Value(false)}, {"reason", Value(reason)}});
  }

  static std::optional<std::string> lineStarting(ChildProcess& window, const std::string& prefix) {
    return window.waitForLine([&](const std::string& line) { return line.rfind(prefix, 0) == 0; }, kWait);
  }

  // Waits for the window to report the drag the tests post (press at 0.2,
  // moves to 0.4 and 0.6, release), every event in order.
  static void expectDrag(ChildProcess& window) {
    for (const char* expected : {"press 1 80 60", "motion 160 120", "motion 240 180", "release 1 240 180"}) {
      EXPECT_TRUE(window.waitForLine([&](const std::string& line) { return line == expected; }, kWait)) << expected;
    }
  }

  // Presses and releases a key through XTest on a connection of the test's
  // own, as another program would: by its keysym, or its key code.
  void fakeKey(KeySym keysym) { fakeKeyCode([&](Display* d) { return XKeysymToKeycode(d, keysym); }); }
  void fakeKeyCode(const std::function<KeyCode(Display*)>& codeOf) {
    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    KeyCode code = codeOf(d);
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XSync(d, False);
    XCloseDisplay(d);
  }

  // The keyboard's keys type what they typed before (the spare codes keep
  // what they were lent while the bridge lives).
  static void expectKeysTypeAsBefore(KeymapChanges& keymap, const std::map<int, std::vector<KeySym>>& before) {
    const auto now = keymap.keysyms();
    for (const auto& [code, keysyms] : before) {
      EXPECT_EQ(now.contains(code) ? now.at(code) : std::vector<KeySym>{}, keysyms) << "key code " << code;
    }
  }

  // Runs the loop until the window has the first character of the text
  // being typed; false when the typing ended first.
  bool typingStarted(ChildProcess& window, const Future<Value>& typing) {
    bool started = false;
    Timer look = Timer::periodic(std::chrono::milliseconds(2), [&] {
      while (auto line = started ? std::nullopt : window.readLine(std::chrono::milliseconds(0))) {
        started = line->rfind("key-down", 0) == 0;
      }
    });
    loop.runUntil([&] { return started || typing.isDone(); });
    look.cancel();
    return started;
  }

  // The window's lines with the prefix up to the marker line.
  static std::vector<std::string> linesUntil(ChildProcess& window, const std::string& prefix,
                                             const std::string& marker) {
    std::vector<std::string> lines;
    while (auto line = lineStarting(window, prefix)) {
      if (*line == marker) break;
      lines.push_back(*line);
    }
    return lines;
  }

  // The channel error code an injection ended with; none when it succeeded.
  std::optional<std::string> failureCode(const Future<Value>& injection) {
    try {
      loop.runUntilComplete(timeout(injection, kWait));
    } catch (const PlatformException& error) {
      return error.code();
    }
    return std::nullopt;
  }

  // The window's next line with the prefix, read while the loop runs (the
  // bridge's answers to what the window does come through it); none when
  // none came in time.
  std::optional<std::string> lineWhileLooping(ChildProcess& window, const std::string& prefix) {
    std::optional<std::string> found;
    bool late = false;
    Timer guard = Timer::oneShot(kWait, [&] { late = true; });
    Timer look = Timer::periodic(std::chrono::milliseconds(2), [&] {
      while (auto line = found ? std::nullopt : window.readLine(std::chrono::milliseconds(0))) {
        if (line->rfind(prefix, 0) == 0) found = line;
      }
    });
    loop.runUntil([&] { return found || late; });
    return found;
  }

  // Makes a window the active one as the user would, through the window
  // manager with the time of the request, and waits until it is.
  void activateAsTheUser(unsigned long window) {
    ASSERT_EQ(platform::runProcessBlocking("/usr/bin/xdotool", {"windowactivate", std::to_string(window)}), 0);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (session->rootWindowList("_NET_ACTIVE_WINDOW") != std::vector<unsigned long>{window}) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window did not become active";
      loop.poll();
    }
  }

  // A child of this process with this program name (the session's window
  // manager), or -1.
  static pid_t childProcessNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::ifstream stat(entry.path() / "stat");
      std::string pid;
      std::string command;
      std::string state;
      pid_t parent = 0;
      if (stat >> pid >> command >> state >> parent && command == "(" + name + ")" && parent == getpid()) {
        return std::stoi(pid);
      }
    }
    return -1;
  }

  AsioLoop loop;
  std::unique_ptr<DesktopSession> session;
  std::shared_ptr<Messenger> libraryMessenger;
  std::shared_ptr<HostBridgePlugin> plugin;
  std::unique_ptr<MethodChannel> channel;
  std::unique_ptr<EventChannel> events;
  StreamSubscription eventSubscription;
  std::vector<Value> received;
};

TEST(X11HostBridgeSettingsTest, SourceDiagnosticsFollowThePreferenceOrTheEnvironment) {
  const std::string config = (std::filesystem::temp_directory_path() /
                              ("orvane-diagnostics-switch-" + std::to_string(::getpid()))).string();
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  const std::string restoreConfig = savedConfig ? savedConfig : "";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  struct Row {
    const char* what;
    std::optional<std::string> file;
    const char* environment;
    bool enabled;
  };
  const std::vector<Row> rows{
      {"no preferences", std::nullopt, nullptr, false},
      {"switched on", R"({"OrvaneSourceDiagnostics":"true"})", nullptr, true},
      {"switched on as 1", R"({"OrvaneSourceDiagnostics":"1"})", nullptr, true},
      {"switched off", R"({"OrvaneSourceDiagnostics":"false"})", nullptr, false},
      {"other keys only", R"({"pellidor.legacy":"x"})", nullptr, false},
      {"the environment forces it on", R"({"OrvaneSourceDiagnostics":"false"})", "1", true},
      {"an unreadable file leaves it off", "{not json", nullptr, false},
  };
  for (const auto& row : rows) {
    std::filesystem::remove_all(config);
    if (row.file) {
      std::filesystem::create_directories(config + "/orvane");
      std::ofstream(config + "/orvane/preferences.json") << *row.file;
    }
    if (row.environment) {
      ::setenv("ORVANE_SOURCE_DIAGNOSTICS", row.environment, 1);
    } else {
      ::unsetenv("ORVANE_SOURCE_DIAGNOSTICS");
    }
    EXPECT_EQ(X11HostBridgeSettings::fromEnvironment().diagnosticsEnabled, row.enabled) << row.what;
  }
  std::filesystem::remove_all(config);
  ::unsetenv("ORVANE_SOURCE_DIAGNOSTICS");
  if (savedConfig) {
    ::setenv("XDG_CONFIG_HOME", restoreConfig.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

TEST_F(X11HostBridgeTest, ListingFindsTheTestWindowWithItsOwner) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  EXPECT_EQ(map.get("kind"), Value("window"));
  EXPECT_EQ(map.get("bundleId"), Value(testing::kTestWindowBundleId));
  EXPECT_EQ(map.get("appName"), Value("Orvane Test Window"));
  EXPECT_EQ(map.get("ownerProcessId"), Value(static_cast<long long>(window.pid())));
  EXPECT_GT(map.get("ownerStartedAt").asInt(), 1'600'000'000'000LL);
  EXPECT_EQ(map.get("frame").asMap().get("width"), Value(400.0));
  // Validation agrees with the listing.
  Value reply = call("validateSelectedSource",
                     Value(ValueMap{{"sourceId", map.get("id")},
                                    {"ownerProcessId", map.get("ownerProcessId")},
                                    {"ownerBundleId", map.get("bundleId")},
                                    {"ownerStartedAt", map.get("ownerStartedAt")}}));
  EXPECT_EQ(reply.asMap().get("reason"), Value("available"));
  Value list = call("listSources");
  EXPECT_EQ(list.asList().back().asMap().get("kind"), Value("display"));
}

TEST_F(X11HostBridgeTest, AProgramWithoutADesktopEntryIsListedCapturedAndNeverOpened) {
  start();
  const TestWindowOptions unlisted{.title = "Terminal Tool",
                                   .color = "c83228",
                                   .windowClass = "TerminalTool",
                                   .iconColor = "20a040",
                                   .withoutDesktopEntry = true};
  ChildProcess* first = &session->startWindow(unlisted);
  ValueMap map = source("Terminal Tool");
  EXPECT_EQ(map.get("bundleId"), Value("wm-class/TerminalTool"));
  EXPECT_EQ(map.get("appName"), Value("TerminalTool"));
  EXPECT_EQ(map.get("ownerProcessId"), Value(static_cast<long long>(first->pid())));
  auto validate = [&](const ValueMap& source) {
    return call("validateSelectedSource", Value(ValueMap{{"sourceId", source.get("id")},
                                                          {"ownerProcessId", source.get("ownerProcessId")},
                                                          {"ownerBundleId", source.get("bundleId")},
                                                          {"ownerStartedAt", source.get("ownerStartedAt")}}))
        .asMap()
        .get("reason");
  };
  EXPECT_EQ(validate(map), Value("available"));
  // The same owner after the list was read again.
  EXPECT_EQ(source("Terminal Tool"), map);
  EXPECT_EQ(validate(map), Value("available"));

  // Its window is pictured, and its icon is the window's own.
  Value thumbnail = call("captureWindowThumbnail", Value(ValueMap{{"sourceId", map.get("id")},
                                                                 {"maximumPixelWidth", Value(200)},
                                                                 {"maximumPixelHeight", Value(150)}}));
  auto image = decodeJpeg(thumbnail.asMap().get("data").asBytes());
  ASSERT_TRUE(image);
  const std::uint8_t* centre = &image->rgba[(image->height / 2 * image->width + image->width / 2) * 4];
  EXPECT_NEAR(centre[0], 0xc8, 8);
  Value icons = call("appIcons", Value(ValueMap{{"bundleIds", Value(ValueList{map.get("bundleId")})}}));
  const Value* png = icons.asMap().find("wm-class/TerminalTool");
  ASSERT_NE(png, nullptr);
  const Image icon = decodePng(png->asBytes());
  EXPECT_EQ(std::vector<std::uint8_t>(icon.rgba.begin(), icon.rgba.begin() + 4),
            (std::vector<std::uint8_t>{0x20, 0xa0, 0x40, 0xff}));

  // It is not offered as an application, and cannot be opened by its id.
  const Value applications = call("listApplications");
  for (const auto& entry : applications.asList()) {
    EXPECT_NE(entry.asMap().get("bundleId"), map.get("bundleId"));
  }
  try {
    call("openApplication", Value(ValueMap{{"bundleId", map.get("bundleId")}}));
    ADD_FAILURE() << "an application without an entry was opened";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), "application_not_found");
  }

  // A second launch of the same program is another owner.
  session->stopWindow(*first);
  ChildProcess& again = session->startWindow(unlisted);
  ValueMap second = source("Terminal Tool");
  EXPECT_EQ(second.get("bundleId"), map.get("bundleId"));
  EXPECT_EQ(second.get("ownerProcessId"), Value(static_cast<long long>(again.pid())));
  ValueMap stale = second;
  stale.set("ownerProcessId", map.get("ownerProcessId"));
  stale.set("ownerStartedAt", map.get("ownerStartedAt"));
  EXPECT_EQ(validate(stale), Value("identityChanged"));
}

TEST_F(X11HostBridgeTest, AClickLandsAtTheMappedPixel) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "pointer.down", {{"x", Value(0.25)}, {"y", Value(0.5)}}));
  call("injectControl", control(map, "pointer.up", {{"x", Value(0.25)}, {"y", Value(0.5)}}));
  EXPECT_EQ(lineStarting(window, "press"), std::optional<std::string>("press 1 100 150"));
  EXPECT_EQ(lineStarting(window, "release"), std::optional<std::string>("release 1 100 150"));
}

TEST_F(X11HostBridgeTest, KeysAndNonAsciiTextArrive) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0)}}));
  call("injectControl", control(map, "key.up", {{"keyCode", Value(0)}}));
  call("injectControl", control(map, "text.insert", {{"text", Value("A\xC3\xA9\xE2\x82\xAC")}}));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 61 a"));
  EXPECT_EQ(lineStarting(window, "key-up"), std::optional<std::string>("key-up 61 a"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 41 A"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down e9 \xC3\xA9"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 10020ac \xE2\x82\xAC"));
}

TEST_F(X11HostBridgeTest, CapsLockTypesALetterInUpperCaseAndLeavesTheLockOff) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // Key codes 0 a and 0x12 1; modifier bit 16 Caps Lock.
  for (int keyCode : {0, 0x12}) {
    call("injectControl", control(map, "key.down", {{"keyCode", Value(keyCode)}, {"modifiers", Value(16)}}));
    call("injectControl", control(map, "key.up", {{"keyCode", Value(keyCode)}, {"modifiers", Value(16)}}));
  }
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0)}}));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down ffe1 -"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 41 A"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 31 1"));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down 61 a"));
}

TEST_F(X11HostBridgeTest, SmallScrollsClickTheWheelOnceAWholeClickHasGathered) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  auto scroll = [&](int pixels) {
    call("injectControl", control(map, "pointer.scroll", {{"deltaX", Value(0)}, {"deltaY", Value(pixels)}}));
  };
  auto click = [&] {
    call("injectControl", control(map, "pointer.down", {{"x", Value(0.25)}, {"y", Value(0.5)}}));
    call("injectControl", control(map, "pointer.up", {{"x", Value(0.25)}, {"y", Value(0.5)}}));
  };
  scroll(20);
  scroll(19);
  scroll(1);
  click();
  // A click ends the scroll: what was short of a wheel click is dropped.
  scroll(30);
  click();
  scroll(30);
  click();
  std::vector<std::string> presses;
  int clicks = 0;
  while (clicks < 3) {
    auto line = lineStarting(window, "press");
    if (!line) break;
    presses.push_back(line->substr(0, std::string("press 1").size()));
    if (presses.back() == "press 1") ++clicks;
  }
  EXPECT_EQ(presses, (std::vector<std::string>{"press 4", "press 1", "press 1", "press 1"}));
}

TEST_F(X11HostBridgeTest, AKeysControlGoesUpWithItOrWithTheHeldInput) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // Control+a down and up, the release without the Control flag.
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(2)}}));
  call("injectControl", control(map, "key.up", {{"keyCode", Value(0)}}));
  for (const char* expected : {"key-down ffe3", "key-down 61", "key-up 61", "key-up ffe3"}) {
    EXPECT_TRUE(lineStarting(window, expected)) << expected;
  }
  // Control+a down, and the session ends before the phone lets go.
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0)}, {"modifiers", Value(2)}}));
  EXPECT_TRUE(lineStarting(window, "key-down ffe3"));
  EXPECT_TRUE(lineStarting(window, "key-down 61"));
  call("releaseRemoteInput");
  EXPECT_TRUE(lineStarting(window, "key-up 61"));
  EXPECT_TRUE(lineStarting(window, "key-up ffe3"));
}

TEST_F(X11HostBridgeTest, TypedTextHasOneReturnForCrLfAndIsNotTypedWithAControlCharacter) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "text.insert", {{"text", Value("a\r\nb")}}));
  try {
    call("injectControl", control(map, "text.insert", {{"text", Value("c\x01")}}));
    ADD_FAILURE() << "a text with a control character was typed";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), "input_failed");
  }
  call("injectControl", control(map, "text.insert", {{"text", Value("d")}}));
  std::vector<std::string> typed;
  while (auto line = lineStarting(window, "key-down")) {
    typed.push_back(*line);
    if (*line == "key-down 64 d") break;
  }
  EXPECT_EQ(typed, (std::vector<std::string>{"key-down 61 a", "key-down ff0d -", "key-down 62 b", "key-down 64 d"}));
}

TEST_F(X11HostBridgeTest, TypedTextNeverTakesTheCodeOfAHeldKey) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // The section sign has no key of its own here: it borrows one of the
  // spare codes, and the four characters typed meanwhile need a spare code
  // each. Text must leave the held key's code alone, or its release lands
  // on another key.
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0x0A)}}));
  EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>("key-down a7 \xC2\xA7"));
  call("injectControl", control(map, "text.insert", {{"text", Value("\xE2\x82\xAC\xE2\x88\x91\xE2\x88\x86\xE2\x88\x9A")}}));
  // (Which keysym the window reports for each typed character depends on
  // when it refreshes its keyboard map; only their count is certain.)
  for (int typed = 0; typed < 4; ++typed) EXPECT_TRUE(lineStarting(window, "key-up"));
  call("releaseRemoteInput");
  EXPECT_EQ(lineStarting(window, "key-up"), std::optional<std::string>("key-up a7 \xC2\xA7"));
}

TEST_F(X11HostBridgeTest, AWindowIdReusedByAnotherProgramIsRefused) {
  start();
  ChildProcess* first = &session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "pointer.move", {{"x", Value(0.5)}, {"y", Value(0.5)}}));
  EXPECT_TRUE(lineStarting(*first, "motion"));
  // The window's program exits; the next client the server accepts gets the
  // same id base, so its first window the same id and, here, frame.
  session->stopWindow(*first);
  ChildProcess& second = session->startWindow();
  ValueMap reused = source("Orvane Test");
  ASSERT_EQ(reused.get("id"), map.get("id")) << "the server did not reuse the id";
  ASSERT_EQ(reused.get("geometryVersion"), map.get("geometryVersion"));
  try {
    call("injectControl", control(map, "pointer.move", {{"x", Value(0.25)}, {"y", Value(0.25)}}));
    ADD_FAILURE() << "input reached the new window";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.message(), "The selected source is no longer available.");
  }
  auto motion = [](const std::string& line) { return line.rfind("motion", 0) == 0; };
  EXPECT_FALSE(second.waitForLine(motion, std::chrono::milliseconds(300)));
}

TEST_F(X11HostBridgeTest, ADragArrivesInOrder) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "pointer.down", {{"x", Value(0.2)}, {"y", Value(0.2)}}));
  call("injectControl", control(map, "pointer.move", {{"x", Value(0.4)}, {"y", Value(0.4)}, {"dragging", Value(true)}}));
  call("injectControl", control(map, "pointer.move", {{"x", Value(0.6)}, {"y", Value(0.6)}, {"dragging", Value(true)}}));
  call("injectControl", control(map, "pointer.up", {{"x", Value(0.6)}, {"y", Value(0.6)}}));
  expectDrag(window);
}

// The window manager grabs a click on a window and holds the pointer frozen
// until it has handled it; stopped, it holds it for as long as a busy
// machine may keep it from running. Meanwhile the server queues the
// pointer's events but takes them on the XTest device at once: it merged a
// queued move into the next, and it dropped a queued release taken while the
// XTest device held the button down again, and with it that press (the
// second click of a double click).
TEST_F(X11HostBridgeTest, PointerInputArrivesWholeWhileTheWindowManagerHoldsThePointer) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("focusSource", Value(ValueMap{{"sourceId", map.get("id")}}));
  auto at = [](double x, double y, bool dragging = false) {
    ValueMap payload{{"x", Value(x)}, {"y", Value(y)}};
    if (dragging) payload.set("dragging", Value(true));
    return payload;
  };
  using Messages = std::vector<std::pair<const char*, ValueMap>>;
  struct Row {
    const char* what;
    // Sent while the window manager is stopped, and once it runs again.
    Messages whileStopped;
    Messages after;
    // What the window reports, in order.
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows{
      {"a drag",
       {{"pointer.down", at(0.2, 0.2)},
        {"pointer.move", at(0.4, 0.4, true)},
        {"pointer.move", at(0.6, 0.6, true)},
        {"pointer.up", at(0.6, 0.6)}},
       {},
       {"press 1 80 60", "motion 160 120", "motion 240 180", "release 1 240 180"}},
      {"a double click, the window manager running again during the second press",
       {{"pointer.down", at(0.25, 0.5)}, {"pointer.up", at(0.25, 0.5)}, {"pointer.down", at(0.25, 0.5)}},
       {{"pointer.up", at(0.25, 0.5)}},
       {"press 1 100 150", "release 1 100 150", "press 1 100 150", "release 1 100 150"}},
  };
  pid_t windowManager = childProcessNamed("openbox");
  ASSERT_GT(windowManager, 0);
  for (const auto& row : rows) {
    kill(windowManager, SIGSTOP);
    std::vector<Future<Value>> replies;
    for (const auto& [type, payload] : row.whileStopped) {
      replies.push_back(channel->invokeMethod("injectControl", control(map, type, payload)));
    }
    // Long enough for posts that do not wait for the pointer, and far
    // shorter than a wait for it.
    bool late = false;
    Timer letGo = Timer::oneShot(std::chrono::milliseconds(250), [&] { late = true; });
    auto answered = [&] { return std::all_of(replies.begin(), replies.end(), [](auto& r) { return r.isDone(); }); };
    loop.runUntil([&] { return late || answered(); });
    kill(windowManager, SIGCONT);
    for (auto& reply : replies) EXPECT_TRUE(loop.runUntilComplete(timeout(reply, kWait)).isNull()) << row.what;
    for (const auto& [type, payload] : row.after) call("injectControl", control(map, type, payload));
    for (const std::string& expected : row.lines) {
      EXPECT_TRUE(window.waitForLine([&](const std::string& line) { return line == expected; }, kWait))
          << row.what << ": " << expected;
    }
  }
}

TEST_F(X11HostBridgeTest, AReleaseDuringATypedTextIsAnsweredFirstAndEndsIt) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // 4096 characters that all need a spare key code, in more kinds than
  // there are spare codes: typing it takes thousands of round trips.
  std::string text;
  const char* characters[] = {"\xE4\xB8\x80", "\xE4\xBA\x8C", "\xE4\xB8\x89", "\xE5\x9B\x9B",
                              "\xE4\xBA\x94", "\xE5\x85\xAD", "\xE4\xB8\x83", "\xE5\x85\xAB"};
  for (int i = 0; i < 4096; ++i) text += characters[i % 8];
  auto typing = channel->invokeMethod("injectControl", control(map, "text.insert", {{"text", Value(text)}}));
  ASSERT_TRUE(typingStarted(window, typing));
  auto release = channel->invokeMethod("releaseRemoteInput");
  loop.runUntil([&] { return release.isDone(); });
  EXPECT_FALSE(typing.isDone()) << "the release waited for the text";
  // A key of our own marks the moment of the release's answer, another one
  // the end of the text's posting: nothing of the text lies between.
  const std::string marker = "key-down 7a z";
  fakeKey(XK_z);
  EXPECT_EQ(failureCode(typing), std::optional<std::string>("input_interrupted"));
  fakeKey(XK_z);
  ASSERT_EQ(lineStarting(window, marker), marker);
  std::vector<std::string> afterRelease = linesUntil(window, "key-down", marker);
  EXPECT_TRUE(afterRelease.empty()) << afterRelease.size() << " characters typed after the release, first "
                                    << afterRelease.front();
}

TEST_F(X11HostBridgeTest, ThePhonesKeysNeverFollowTheFocusIntoTheUsersWindow) {
  start();
  ChildProcess& shared = session->startWindow(TestWindowOptions{.title = "Shared"});
  ChildProcess& users = session->startWindow(TestWindowOptions{.title = "Users", .x = 600});
  ValueMap map = source("Shared");
  const unsigned long usersWindow = std::stoul(source("Users").get("id").asString().substr(7));
  const std::string marker = "key-down 7a z";

  // A long text, and the user switches to their window once it is under
  // way. Its characters have keys of their own: a text that lends spare
  // key codes changes the keyboard map for every character, and the window
  // manager, busy reading each new map, would act on the switch only after
  // the text.
  const std::string text(4096, 'b');
  auto typing = channel->invokeMethod("injectControl", control(map, "text.insert", {{"text", Value(text)}}));
  ASSERT_TRUE(typingStarted(shared, typing));
  activateAsTheUser(usersWindow);
  EXPECT_EQ(failureCode(typing), std::optional<std::string>("input_failed"));
  fakeKey(XK_z);
  std::vector<std::string> landed = linesUntil(users, "key-down", marker);
  // At most the one character on its way as the focus moved.
  EXPECT_LE(landed.size(), 1u) << landed.size() << " of the phone's characters landed in the user's window";
  ASSERT_TRUE(lineStarting(users, "key-up 7a"));

  // A key the phone holds is let go as the focus leaves: its release, not
  // its repeats, reaches the user's window.
  call("injectControl", control(map, "key.down", {{"keyCode", Value(0)}}));
  ASSERT_EQ(lineStarting(shared, "key-down 61"), std::optional<std::string>("key-down 61 a"));
  activateAsTheUser(usersWindow);
  ASSERT_TRUE(lineWhileLooping(users, "key-up 61"));
  fakeKey(XK_z);
  std::vector<std::string> after = linesUntil(users, "key-", marker);
  EXPECT_TRUE(after.empty()) << after.size() << " key events of the phone after its release, first " << after.front();
}

// After a release the phone's own releases let go of nothing and never move
// the pointer the user has taken back.
TEST_F(X11HostBridgeTest, AReleaseAfterTheStopLeavesThePointerWhereTheUserPutIt) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  call("injectControl", control(map, "pointer.down", {{"x", Value(0.5)}, {"y", Value(0.5)}}));
  EXPECT_TRUE(lineStarting(window, "press 1"));
  call("releaseRemoteInput");
  EXPECT_TRUE(lineStarting(window, "release 1"));
  Display* d = XOpenDisplay(session->display().c_str());
  ASSERT_NE(d, nullptr);
  XTestFakeMotionEvent(d, -1, 640, 400, CurrentTime);
  XSync(d, False);
  for (const char* type : {"pointer.up", "key.up"}) {
    call("injectControl", control(map, type, {{"x", Value(0.1)}, {"y", Value(0.1)}, {"keyCode", Value(0)}}));
  }
  const PointerState pointer = pointerOf(d);
  XCloseDisplay(d);
  EXPECT_EQ(pointer.x, 640);
  EXPECT_EQ(pointer.y, 400);
}

TEST_F(X11HostBridgeTest, AThumbnailShowsTheWindowsColour) {
  start();
  session->startWindow(TestWindowOptions{.color = "c83228"});
  ValueMap map = source("Orvane Test");
  Value reply = call("captureWindowThumbnail", Value(ValueMap{{"sourceId", map.get("id")},
                                                             {"maximumPixelWidth", Value(360)},
                                                             {"maximumPixelHeight", Value(240)}}));
  EXPECT_EQ(reply.asMap().get("geometryVersion"), map.get("geometryVersion"));
  auto image = decodeJpeg(reply.asMap().get("data").asBytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 320);
  EXPECT_EQ(image->height, 240);
  const std::uint8_t* centre = &image->rgba[(120 * 320 + 160) * 4];
  EXPECT_NEAR(centre[0], 0xc8, 8);
  EXPECT_NEAR(centre[1], 0x32, 8);
  EXPECT_NEAR(centre[2], 0x28, 8);
}

TEST_F(X11HostBridgeTest, ASmallThumbnailReadsTheWindowInReducedBands) {
  start();
  session->startWindow(TestWindowOptions{.color = "2850c8"});
  ValueMap map = source("Orvane Test");
  // 40 x 30 pixels need at most 4800 of the window's 120000 at once.
  Value reply = call("captureWindowThumbnail", Value(ValueMap{{"sourceId", map.get("id")},
                                                             {"maximumPixelWidth", Value(40)},
                                                             {"maximumPixelHeight", Value(30)}}));
  auto image = decodeJpeg(reply.asMap().get("data").asBytes());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 40);
  EXPECT_EQ(image->height, 30);
  const std::uint8_t* centre = &image->rgba[(15 * 40 + 20) * 4];
  EXPECT_NEAR(centre[0], 0x28, 10);
  EXPECT_NEAR(centre[1], 0x50, 10);
  EXPECT_NEAR(centre[2], 0xc8, 10);
}

TEST_F(X11HostBridgeTest, FocusRaisesACoveredWindow) {
  start();
  session->startWindow(TestWindowOptions{.title = "Below", .color = "ff0000"});
  session->startWindow(TestWindowOptions{.title = "Above", .color = "00ff00", .x = 150, .y = 150});
  ValueMap below = source("Below");
  call("focusSource", Value(ValueMap{{"sourceId", below.get("id")}}));
  unsigned long id = std::stoul(below.get("id").asString().substr(7));
  EXPECT_EQ(session->rootWindowList("_NET_ACTIVE_WINDOW"), std::vector<unsigned long>{id});
  EXPECT_EQ(session->rootWindowList("_NET_CLIENT_LIST_STACKING").back(), id);
}

TEST_F(X11HostBridgeTest, AnOpenWaitingForAWindowNeverHoldsBackTheNext) {
  start();
  // A program that never shows a window: its open waits for one until its
  // deadline.
  const char* windowless = "orvane-test-windowless.desktop";
  std::ofstream(platform::XdgDirectories().dataHome().value() / "applications" / windowless)
      << "[Desktop Entry]\nType=Application\nName=Orvane Windowless\nExec=/usr/bin/true\n";
  ASSERT_EQ(call("listApplications").asList().size(), 2u);
  auto waiting = channel->invokeMethod("openApplication", Value(ValueMap{{"bundleId", Value(windowless)}}));
  auto opened =
      channel->invokeMethod("openApplication", Value(ValueMap{{"bundleId", Value(testing::kTestWindowBundleId)}}));
  // Beyond the open's own deadline, so that its answer comes first.
  EXPECT_TRUE(loop.runUntilComplete(timeout(std::move(opened), 2 * kWait)).isNull());
  EXPECT_FALSE(waiting.isDone());
  // The opened program's window, its only one, came forward.
  const auto clients = session->rootWindowList("_NET_CLIENT_LIST");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(session->rootWindowList("_NET_ACTIVE_WINDOW"), clients);
}

TEST_F(X11HostBridgeTest, LogindDrivesAvailabilityThroughTheEventChannel) {
  start(true);
  listenToEvents();
  Value available(ValueMap{{"available", Value(true)}});
  ASSERT_TRUE(waitForCount(1));
  EXPECT_EQ(received[0], available);
  session->callFakeLogind("Lock");
  ASSERT_TRUE(waitForCount(2));
  EXPECT_EQ(received[1], unavailable("screen-locked"));
  session->callFakeLogind("Sleep", true);
  ASSERT_TRUE(waitForCount(3));
  EXPECT_EQ(received[2], unavailable("device-sleep"));
  session->callFakeLogind("Sleep", false);
  ASSERT_TRUE(waitForCount(4));
  EXPECT_EQ(received[3], unavailable("screen-locked"));
  session->callFakeLogind("Unlock");
  ASSERT_TRUE(waitForCount(5));
  EXPECT_EQ(received[4], available);
  session->callFakeLogind("SetActive", false);
  ASSERT_TRUE(waitForCount(6));
  EXPECT_EQ(received[5], unavailable("session-inactive"));
  EXPECT_EQ(call("systemStatus"), unavailable("session-inactive"));
}

TEST_F(X11HostBridgeTest, WithoutLogindTheSessionIsAvailableAndOnlyTheScreenSaverIsWatched) {
  start();
  listenToEvents();
  Value available(ValueMap{{"available", Value(true)}});
  ASSERT_TRUE(waitForCount(1));
  EXPECT_EQ(received[0], available);
  EXPECT_EQ(call("systemStatus"), available);
  session->forceScreenSaver(true);
  ASSERT_TRUE(waitForCount(2));
  EXPECT_EQ(received[1], unavailable("screens-sleep"));
  session->forceScreenSaver(false);
  ASSERT_TRUE(waitForCount(3));
  EXPECT_EQ(received[2], available);
}

TEST_F(X11HostBridgeTest, AnUnreadableActiveLeavesTheSessionAvailable) {
  start(true, [this] { session->callFakeLogind("SetActiveReadable", false); });
  listenToEvents();
  Value available(ValueMap{{"available", Value(true)}});
  ASSERT_TRUE(waitForCount(1));
  EXPECT_EQ(received[0], available);
  EXPECT_EQ(call("systemStatus"), available);
  // The rest of logind is still watched.
  session->callFakeLogind("Lock");
  ASSERT_TRUE(waitForCount(2));
  EXPECT_EQ(received[1], unavailable("screen-locked"));
}

TEST_F(X11HostBridgeTest, ALostLogindBusReadsAsUnavailableUntilItIsBack) {
  start(true);
  listenToEvents();
  Value available(ValueMap{{"available", Value(true)}});
  Value unknown(ValueMap{{"available", Value(false)}, {"reason", Value("system-state-unknown")}});
  ASSERT_TRUE(waitForCount(1));
  EXPECT_EQ(received[0], available);

  session->stopBus();
  ASSERT_TRUE(waitForCount(2));
  EXPECT_EQ(received[1], unknown);
  EXPECT_EQ(call("systemStatus"), unknown);

  session->startBus();
  ASSERT_TRUE(waitForCount(3));
  EXPECT_EQ(received[2], available);
  // Watching again: a lock after the reconnect is seen.
  session->callFakeLogind("Lock");
  ASSERT_TRUE(waitForCount(4));
  EXPECT_EQ(received[3], unavailable("screen-locked"));
}

// The phone's point for a point of the screen inside a listed window.
ValueMap pointIn(const ValueMap& source, int x, int y) {
  const ValueMap& frame = source.get("frame").asMap();
  const double left = frame.get("left").asDouble();
  const double top = frame.get("top").asDouble();
  const double width = frame.get("width").asDouble();
  const double height = frame.get("height").asDouble();
  EXPECT_TRUE(x > left && x < left + width && y > top && y < top + height) << x << "," << y << " is outside";
  return ValueMap{{"x", Value((x - left) / width)}, {"y", Value((y - top) / height)}};
}

// A listed window's frame as root coordinates: left, top, right, bottom.
std::array<int, 4> edgesOf(const ValueMap& source) {
  const ValueMap& frame = source.get("frame").asMap();
  const int left = static_cast<int>(frame.get("left").asDouble());
  const int top = static_cast<int>(frame.get("top").asDouble());
  return {left, top, left + static_cast<int>(frame.get("width").asDouble()),
          top + static_cast<int>(frame.get("height").asDouble())};
}

// Presses and releases a button at a point through XTest, as the user's
// own mouse would.
void clickAsTheUser(Display* display, int x, int y, unsigned int button) {
  XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display, button, True, CurrentTime);
  XTestFakeButtonEvent(display, button, False, CurrentTime);
  XSync(display, False);
}

TEST_F(X11HostBridgeTest, PressesAndScrollsLandOnlyInTheSharedProgramsWindows) {
  start();
  // The shared program opens its menu, an override-redirect window of its
  // own, over its window's top right on a right click.
  ChildProcess& shared = session->startWindow(
      TestWindowOptions{.title = "Shared", .width = 600, .height = 400, .popup = "450,160,150,100"});
  // Another program's always-on-top window over the shared window's bottom
  // left.
  ChildProcess& onTop = session->startWindow(TestWindowOptions{
      .title = "On Top", .color = "00ff00", .x = 120, .y = 330, .width = 150, .height = 150, .above = true});
  ValueMap map = source("Shared");
  const auto [onTopLeft, onTopTop, onTopRight, onTopBottom] = edgesOf(source("On Top"));
  activateAsTheUser(std::stoul(map.get("id").asString().substr(7)));
  // The phone right-clicks the shared window and its menu opens.
  const ValueMap menuOpener = pointIn(map, 300, 200);
  call("injectControl", control(map, "pointer.down", {{"x", menuOpener.get("x")}, {"y", menuOpener.get("y")},
                                                      {"button", Value(1)}}));
  call("injectControl", control(map, "pointer.up", {{"x", menuOpener.get("x")}, {"y", menuOpener.get("y")},
                                                    {"button", Value(1)}}));
  ASSERT_TRUE(lineStarting(shared, "press 3"));
  ASSERT_TRUE(lineStarting(shared, "popup-mapped"));
  // This test's own override-redirect window (another program's pop-up)
  // over the shared window's bottom middle, on top of every window.
  Display* own = XOpenDisplay(session->display().c_str());
  ASSERT_NE(own, nullptr);
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.event_mask = ButtonPressMask;
  const Window popup = XCreateWindow(own, DefaultRootWindow(own), 400, 380, 100, 80, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWOverrideRedirect | CWEventMask, &attributes);
  XMapRaised(own, popup);
  XSync(own, False);

  // The button of the next press each window reports.
  auto nextOnTop = [&]() -> std::optional<std::string> {
    auto line = lineStarting(onTop, "press ");
    return line ? std::optional(line->substr(6, 1)) : std::nullopt;
  };
  auto nextInMenu = [&]() -> std::optional<std::string> {
    auto line = lineStarting(shared, "popup-press ");
    return line ? std::optional(line->substr(12, 1)) : std::nullopt;
  };
  // The presses reach this connection within the requests that post them.
  auto nextInPopup = [&]() -> std::optional<std::string> {
    XSync(own, False);
    while (XPending(own) > 0) {
      XEvent event;
      XNextEvent(own, &event);
      if (event.type == ButtonPress && event.xbutton.window == popup) return std::to_string(event.xbutton.button);
    }
    return std::nullopt;
  };
  struct Row {
    const char* what;
    const char* type;
    int x;
    int y;
    std::function<std::optional<std::string>()> next;
    bool lands;
  };
  const int onTopX = (onTopLeft + onTopRight) / 2;
  const int onTopY = (onTopTop + onTopBottom) / 2;
  const std::vector<Row> rows{
      {"a press under another program's pop-up", "pointer.down", 450, 420, nextInPopup, false},
      {"a scroll under another program's pop-up", "pointer.scroll", 450, 420, nextInPopup, false},
      {"a press into the shared program's menu", "pointer.down", 525, 210, nextInMenu, true},
      {"a scroll in the shared program's menu", "pointer.scroll", 525, 210, nextInMenu, true},
      {"a press under another program's window on top", "pointer.down", onTopX, onTopY, nextOnTop, false},
      {"a scroll under another program's window on top", "pointer.scroll", onTopX, onTopY, nextOnTop, false},
  };
  for (const auto& row : rows) {
    ValueMap payload = pointIn(map, row.x, row.y);
    payload.set("deltaX", Value(0));
    payload.set("deltaY", Value(40));
    auto code = failureCode(channel->invokeMethod("injectControl", control(map, row.type, payload)));
    const bool press = std::string(row.type) == "pointer.down";
    if (row.lands) {
      EXPECT_EQ(code, std::nullopt) << row.what;
      EXPECT_EQ(row.next(), press ? "1" : "4") << row.what;
      if (press) call("injectControl", control(map, "pointer.up", payload));
      continue;
    }
    EXPECT_EQ(code, std::optional<std::string>("input_failed")) << row.what;
    // The user's own middle click there comes after whatever the phone's
    // message posted: it is the first press the covering window sees.
    clickAsTheUser(own, row.x, row.y, 2);
    EXPECT_EQ(row.next(), "2") << row.what;
  }
  // Where nothing covers it, the shared window itself takes the press.
  call("injectControl", control(map, "pointer.down", pointIn(map, 650, 450)));
  call("injectControl", control(map, "pointer.up", pointIn(map, 650, 450)));
  EXPECT_TRUE(lineStarting(shared, "press 1"));
  XCloseDisplay(own);
}

// A thread of this program that opens a display holds Xlib's global lock
// until the server answers it, which the server does only once no client
// holds it grabbed; a press or scroll is posted with the server grabbed (to
// read what is under the point in the same hold), so posting it must never
// wait for that lock, or the whole desktop would stay frozen.
TEST_F(X11HostBridgeTest, PressesAndScrollsArePostedWhileAnotherThreadHoldsXlibsGlobalLock) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // libXtst looks up the display it was last used with without the lock:
  // this one, opened after the bridge's.
  Display* other = XOpenDisplay(session->display().c_str());
  ASSERT_NE(other, nullptr);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  ASSERT_TRUE(XTestQueryExtension(other, &event, &error, &major, &minor));
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false;
  bool done = false;
  std::thread opener([&] {
    _XLockMutex(_Xglobal_lock);
    std::unique_lock lock(mutex);
    held = true;
    changed.notify_all();
    changed.wait(lock, [&] { return done; });
    _XUnlockMutex(_Xglobal_lock);
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return held; });
  }
  const struct {
    const char* type;
    const char* line;
  } rows[] = {{"pointer.down", "press 1 100 150"}, {"pointer.up", "release 1 100 150"}, {"pointer.scroll", "press 4"}};
  std::vector<std::optional<std::string>> codes;
  for (const auto& row : rows) {
    ValueMap payload{{"x", Value(0.25)}, {"y", Value(0.5)}, {"deltaX", Value(0)}, {"deltaY", Value(40)}};
    try {
      codes.push_back(failureCode(channel->invokeMethod("injectControl", control(map, row.type, payload))));
    } catch (const TimeoutException&) {
      codes.push_back("no answer");
      break;
    }
  }
  {
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
  opener.join();
  XCloseDisplay(other);
  ASSERT_EQ(codes.size(), std::size(rows)) << codes.back().value_or("");
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(codes[i], std::nullopt) << rows[i].type;
    EXPECT_TRUE(window.waitForLine([&](const std::string& line) { return line.rfind(rows[i].line, 0) == 0; }, kWait))
        << rows[i].type;
  }
}

// A button the phone holds drags the user's own pointer wherever it goes:
// once the user makes another window active it is let go, whether or not
// the phone's own release comes.
TEST_F(X11HostBridgeTest, AButtonThePhoneHoldsIsLetGoWhenTheUserActivatesAnotherWindow) {
  start();
  ChildProcess& shared = session->startWindow(TestWindowOptions{.title = "Shared"});
  session->startWindow(TestWindowOptions{.title = "Users", .x = 600});
  ValueMap map = source("Shared");
  const unsigned long sharedWindow = std::stoul(map.get("id").asString().substr(7));
  const unsigned long usersWindow = std::stoul(source("Users").get("id").asString().substr(7));
  const ValueMap centre{{"x", Value(0.5)}, {"y", Value(0.5)}};
  struct Row {
    const char* what;
    bool phoneLetsGo;
  };
  for (const Row& row : {Row{"the focus leaves", false}, Row{"the phone lets go after the focus left", true}}) {
    activateAsTheUser(sharedWindow);
    call("injectControl", control(map, "pointer.down", centre));
    ASSERT_TRUE(lineStarting(shared, "press 1")) << row.what;
    activateAsTheUser(usersWindow);
    // The phone's release is never refused for the focus; it may come after
    // the focus change has let go of everything, which interrupts what the
    // phone sent before.
    if (row.phoneLetsGo) {
      auto code = failureCode(channel->invokeMethod("injectControl", control(map, "pointer.up", centre)));
      EXPECT_TRUE(!code || code == "input_interrupted") << row.what << ": " << *code;
    }
    EXPECT_TRUE(lineWhileLooping(shared, "release 1")) << row.what;
    Display* d = XOpenDisplay(session->display().c_str());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(pointerOf(d).mask & Button1Mask, 0u) << row.what;
    XCloseDisplay(d);
  }
}

// Text of consecutive code points from first.
std::string codePoints(char32_t first, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += encodeUtf8(first + static_cast<char32_t>(i));
  return text;
}

std::vector<char32_t> charactersOf(std::string_view text) {
  std::vector<char32_t> characters;
  while (!text.empty()) {
    auto c = decodeUtf8(text);
    text.remove_prefix(c.length);
    characters.push_back(c.value);
  }
  return characters;
}

KeySym keysymOf(char32_t c) {
  const bool latin1 = (c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff);
  return latin1 ? c : 0x01000000 | c;
}

// The line the test window prints for a typed character.
std::string keyDownLine(char32_t c) {
  std::ostringstream line;
  line << "key-down " << std::hex << keysymOf(c) << " " << encodeUtf8(c);
  return line.str();
}

TEST_F(X11HostBridgeTest, EveryCharacterOfATextArrivesInOrderWithFewChangesOfTheKeyboardMap) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  KeymapChanges keymap(session->display());
  const int spare = keymap.emptyKeycodes();
  ASSERT_GT(spare, 0);
  // What the keyboard's own keys type, which a text never changes.
  const auto keyboardKeys = keymap.keysyms();
  std::string mix;
  for (int round = 0; round < 12; ++round) {
    mix += "a\xC3\xA9" + codePoints(0x6C34 + round * 7, 7) + "\xF0\x9F\x98\x80Z " + encodeUtf8(0x1F680 + round);
  }
  const struct {
    const char* what;
    std::string text;
  } rows[] = {
      {"ASCII", "The quick brown fox, 0-9 & ~{}!"},
      {"Latin-1 letters absent from the keymap",
       "\xC3\x80\xC3\x89\xC3\x8E\xC3\xB5\xC3\xBC\xC3\xBF\xC3\x9F\xC3\xB1\xC3\x86\xC3\xB8"},
      {"4,000 CJK characters", codePoints(0x4E00, 4000)},
      {"emoji outside the Basic Multilingual Plane", codePoints(0x1F600, 40)},
      {"a mix", mix},
  };
  // Judged on the keyboard map before the bridge lends any code.
  std::vector<std::size_t> lacking;
  for (const auto& row : rows) {
    const auto characters = charactersOf(row.text);
    lacking.push_back(std::count_if(characters.begin(), characters.end(),
                                    [&](char32_t c) { return keymap.lacks(keysymOf(c)); }));
  }
  const std::string marker = "key-down 7a z";
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    SCOPED_TRACE(row.what);
    const int before = keymap.count();
    // The window's lines are read as it types: a window kept waiting on its
    // output would read its keys late.
    std::vector<std::string> typed;
    bool ended = false;
    Timer look = Timer::periodic(std::chrono::milliseconds(2), [&] {
      while (auto line = ended ? std::nullopt : window.readLine(std::chrono::milliseconds(0))) {
        ended = *line == marker;
        if (!ended && line->rfind("key-down", 0) == 0) typed.push_back(*line);
      }
    });
    loop.runUntilComplete(timeout(
        channel->invokeMethod("injectControl", control(map, "text.insert", {{"text", Value(row.text)}})), 9 * kWait));
    fakeKey(XK_z);
    bool late = false;
    Timer guard = Timer::oneShot(kWait, [&] { late = true; });
    loop.runUntil([&] { return ended || late; });
    look.cancel();
    std::vector<std::string> expected;
    for (char32_t c : charactersOf(row.text)) expected.push_back(keyDownLine(c));
    const auto [wrong, _] = std::mismatch(typed.begin(), typed.end(), expected.begin(), expected.end());
    EXPECT_EQ(typed.size(), expected.size());
    if (wrong != typed.end()) {
      ADD_FAILURE() << "character " << wrong - typed.begin() << " arrived as \"" << *wrong << "\", expected \""
                    << expected[wrong - typed.begin()] << "\"";
    }
    // Each change of the map lends every spare code: a change for every
    // spare-code's worth of characters the keyboard lacks, and one more
    // where the text begins with codes still holding keysyms of its own.
    const std::size_t changes = keymap.count() - before;
    EXPECT_LE(changes, (lacking[i] + spare - 1) / spare + 1)
        << lacking[i] << " characters lacking, " << spare << " spare key codes";
    expectKeysTypeAsBefore(keymap, keyboardKeys);
  }
}

// The characters of a text that did not arrive as typed: read as another,
// skipped or extra (the edit distance between the two lists of lines).
std::size_t charactersAmiss(const std::vector<std::string>& typed, const std::vector<std::string>& expected) {
  std::vector<std::size_t> previous(expected.size() + 1);
  std::vector<std::size_t> current(expected.size() + 1);
  for (std::size_t j = 0; j <= expected.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= typed.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= expected.size(); ++j) {
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                             previous[j - 1] + (typed[i - 1] == expected[j - 1] ? 0 : 1)});
    }
    std::swap(previous, current);
  }
  return previous[expected.size()];
}

// A window that reads its events late (its program stopped for a moment, as
// on a machine short of processor time) still reads every character of a
// text as typed: a key code changes its keysym only once the window has
// read the keys typed with it before.
TEST_F(X11HostBridgeTest, EveryCharacterArrivesAsTypedInAWindowThatReadsLate) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  const std::string text = codePoints(0x4E00, 1500);
  std::vector<std::string> expected;
  for (char32_t c : charactersOf(text)) expected.push_back(keyDownLine(c));
  const struct {
    const char* what;
    int stops;
    std::chrono::milliseconds stopped;
  } rows[] = {
      {"stopped often, briefly", 6, std::chrono::milliseconds(200)},
      {"stopped twice, longer", 2, std::chrono::milliseconds(500)},
  };
  const std::string marker = "key-down 7a z";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> typed;
    bool ended = false;
    // Once the text has begun, the window's program is stopped for a while
    // and let go again, as often as the row says, while the text types on.
    int stops = 0;
    bool stopped = false;
    auto next = std::chrono::steady_clock::time_point::max();
    Timer look = Timer::periodic(std::chrono::milliseconds(2), [&] {
      const auto now = std::chrono::steady_clock::now();
      if (stopped && now >= next) {
        kill(window.pid(), SIGCONT);
        stopped = false;
        next = now + row.stopped;
      } else if (!stopped && stops < row.stops && now >= next) {
        kill(window.pid(), SIGSTOP);
        stopped = true;
        ++stops;
        next = now + row.stopped;
      }
      while (auto line = ended ? std::nullopt : window.readLine(std::chrono::milliseconds(0))) {
        ended = *line == marker;
        if (!ended && line->rfind("key-down", 0) == 0) typed.push_back(*line);
        if (typed.size() == 1 && stops == 0) next = now;
      }
    });
    loop.runUntilComplete(timeout(
        channel->invokeMethod("injectControl", control(map, "text.insert", {{"text", Value(text)}})), 9 * kWait));
    if (stopped) kill(window.pid(), SIGCONT);
    fakeKey(XK_z);
    bool late = false;
    Timer guard = Timer::oneShot(kWait, [&] { late = true; });
    loop.runUntil([&] { return ended || late; });
    look.cancel();
    EXPECT_EQ(stops, row.stops) << "the text ended before the window was stopped as often";
    EXPECT_EQ(charactersAmiss(typed, expected), 0u) << typed.size() << " of " << expected.size() << " arrived";
  }
}

// While a long text that borrows spare key codes types, the window manager
// still serves the user: their click on their own window moves the focus
// there, and the text stops at it.
TEST_F(X11HostBridgeTest, TheUsersClickMovesTheFocusWhileALongTextTypes) {
  start();
  ChildProcess& shared = session->startWindow(TestWindowOptions{.title = "Shared"});
  session->startWindow(TestWindowOptions{.title = "Users", .x = 600});
  ValueMap map = source("Shared");
  const unsigned long usersWindow = std::stoul(source("Users").get("id").asString().substr(7));
  UsersMouse mouse(session->display());
  ASSERT_TRUE(mouse.found());
  KeymapChanges keymap(session->display());
  const auto keyboardKeys = keymap.keysyms();
  auto typing = channel->invokeMethod("injectControl",
                                      control(map, "text.insert", {{"text", Value(codePoints(0x4E00, 4000))}}));
  ASSERT_TRUE(typingStarted(shared, typing));
  mouse.click(800, 250);
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (session->rootWindowList("_NET_ACTIVE_WINDOW") != std::vector<unsigned long>{usersWindow}) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the click did not activate the user's window";
    loop.poll();
  }
  // The focus moved while the text was typing: it ended there, and the
  // keyboard's keys type what they typed before.
  EXPECT_EQ(failureCode(typing), std::optional<std::string>("input_failed"));
  fakeKey(XK_z);
  expectKeysTypeAsBefore(keymap, keyboardKeys);
}

// A process hosting the bridge can end in the middle of a text (a crash,
// the out-of-memory killer, its terminal closed): what the text lent the
// spare codes is given back all the same, so that no key types its
// characters afterwards, for the next bridge or for another program.
TEST_F(X11HostBridgeTest, ATextCutShortByTheEndOfItsProcessLeavesTheKeyboardAsItWas) {
  const struct {
    const char* what;
    const char* characters;
    // Sent to the typing process (a group of its own, as a program started
    // from a terminal) once the text has changed the map a few times; none:
    // it ends when the text is typed.
    std::optional<int> signal;
    bool toItsGroup;
  } ends[] = {
      {"killed", "4000", SIGKILL, false},
      {"Ctrl+C in its terminal", "4000", SIGINT, true},
      {"its terminal closed", "4000", SIGHUP, true},
      {"the text typed whole", "60", std::nullopt, false},
  };
  std::map<int, std::vector<KeySym>> keyboardKeys;
  start(false, [&] {
    KeymapChanges keymap(session->display());
    keyboardKeys = keymap.keysyms();
    for (const auto& end : ends) {
      SCOPED_TRACE(end.what);
      const int before = keymap.count();
      ChildProcess typist({ORVANE_TEXT_TYPIST_PATH, session->display(), end.characters});
      ASSERT_TRUE(typist.waitForLine([](const std::string& line) { return line == "typing"; }, kWait))
          << typist.report();
      if (end.signal) {
        const auto lent = std::chrono::steady_clock::now() + kWait;
        while (keymap.count() < before + 3 && std::chrono::steady_clock::now() < lent) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GE(keymap.count(), before + 3) << typist.report();
        ::kill(end.toItsGroup ? -typist.pid() : typist.pid(), *end.signal);
      }
      ASSERT_TRUE(typist.waitForExit(kWait)) << typist.report();
      const auto givenBack = std::chrono::steady_clock::now() + kWait;
      while (keymap.keysyms() != keyboardKeys && std::chrono::steady_clock::now() < givenBack) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      // Every code types what it typed before the text, the spare ones
      // nothing.
      const auto now = keymap.keysyms();
      for (int code = 8; code < 256; ++code) {
        const auto was = keyboardKeys.find(code);
        const auto is = now.find(code);
        EXPECT_EQ(is == now.end() ? std::vector<KeySym>{} : is->second,
                  was == keyboardKeys.end() ? std::vector<KeySym>{} : was->second)
            << "key code " << code;
      }
    }
  });
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  // The phone's keys (q, a, 1) through a fresh bridge, and the same keys'
  // codes from another XTest program.
  const struct {
    int phoneKey;
    KeyCode code;
    char32_t typed;
  } keys[] = {{0x0C, 24, U'q'}, {0x00, 38, U'a'}, {0x12, 10, U'1'}};
  for (const auto& key : keys) {
    SCOPED_TRACE(encodeUtf8(key.typed));
    call("injectControl", control(map, "key.down", {{"keyCode", Value(key.phoneKey)}}));
    call("injectControl", control(map, "key.up", {{"keyCode", Value(key.phoneKey)}}));
    EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>(keyDownLine(key.typed)));
    fakeKeyCode([&](Display*) { return key.code; });
    EXPECT_EQ(lineStarting(window, "key-down"), std::optional<std::string>(keyDownLine(key.typed)));
  }
}

// While a long text types, the user's own shortcuts act as without one:
// the window manager takes Super+d (show the desktop) from the user's
// keyboard, and the shared window never gets the d.
TEST_F(X11HostBridgeTest, TheUsersShortcutGoesToTheWindowManagerWhileALongTextTypes) {
  start();
  ChildProcess& shared = session->startWindow(TestWindowOptions{.title = "Shared"});
  ValueMap map = source("Shared");
  UsersKeyboard keyboard(session->display());
  ASSERT_TRUE(keyboard.found());
  KeymapChanges keymap(session->display());
  const int before = keymap.count();
  auto typing = channel->invokeMethod("injectControl",
                                      control(map, "text.insert", {{"text", Value(codePoints(0x4E00, 4000))}}));
  ASSERT_TRUE(typingStarted(shared, typing));
  // Pressed once the text has changed the map a few times.
  auto deadline = std::chrono::steady_clock::now() + kWait;
  while (keymap.count() < before + 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the text did not change the keyboard map";
    loop.poll();
  }
  Display* d = XOpenDisplay(session->display().c_str());
  ASSERT_NE(d, nullptr);
  const KeyCode super = XKeysymToKeycode(d, XK_Super_L);
  const KeyCode letter = XKeysymToKeycode(d, XK_d);
  const Atom showing = XInternAtom(d, "_NET_SHOWING_DESKTOP", False);
  auto showingDesktop = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), showing, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                       &data);
    const bool shown = data != nullptr && count == 1 && reinterpret_cast<unsigned long*>(data)[0] == 1;
    if (data != nullptr) XFree(data);
    return shown;
  };
  // Pressed while the window manager holds its grab of Super+d, which the
  // text must never take away (it lets go of it for a moment at each change
  // of the map, to grab its keys anew).
  deadline = std::chrono::steady_clock::now() + kWait;
  while (!keyboard.chordIntoGrab({super, letter}, Mod4Mask)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the window manager holds no grab of Super+d";
    loop.poll();
    // Each try holds the server: the window manager needs it to grab anew.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  deadline = std::chrono::steady_clock::now() + kWait;
  while (!showingDesktop() && std::chrono::steady_clock::now() < deadline) loop.poll();
  EXPECT_TRUE(showingDesktop()) << "the window manager did not take Super+d";
  XCloseDisplay(d);
  // The text ends as the shared window loses the focus; none of its lines
  // is the d.
  failureCode(typing);
  int ds = 0;
  while (auto line = shared.readLine(std::chrono::milliseconds(200))) ds += *line == keyDownLine(U'd');
  EXPECT_EQ(ds, 0);
}

// A change of the keyboard map the user makes during a text (an xmodmap
// line, a layout switch) is still in force after it.
TEST_F(X11HostBridgeTest, AChangeOfTheKeyboardMapMadeDuringATextSurvivesIt) {
  start();
  ChildProcess& window = session->startWindow();
  ValueMap map = source("Orvane Test");
  KeymapChanges keymap(session->display());
  const int before = keymap.count();
  // Long enough for many changes of the map, each lending every spare code.
  auto typing = channel->invokeMethod("injectControl",
                                      control(map, "text.insert", {{"text", Value(codePoints(0x4E00, 300))}}));
  ASSERT_TRUE(typingStarted(window, typing));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (keymap.count() < before + 3) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the text did not change the keyboard map";
    loop.poll();
  }
  const struct {
    KeyCode code;
    char32_t typed;
  } changes[] = {{38, U'q'}, {10, U'x'}};
  Display* user = XOpenDisplay(session->display().c_str());
  ASSERT_NE(user, nullptr);
  for (const auto& change : changes) {
    KeySym keysym = keysymOf(change.typed);
    XChangeKeyboardMapping(user, change.code, 1, &keysym, 1);
  }
  XSync(user, False);
  XCloseDisplay(user);
  EXPECT_NO_THROW(loop.runUntilComplete(timeout(typing, 9 * kWait)));
  const std::string marker = "key-down 7a z";
  for (const auto& change : changes) {
    SCOPED_TRACE(encodeUtf8(change.typed));
    fakeKeyCode([&](Display*) { return change.code; });
    fakeKey(XK_z);
    const auto typed = linesUntil(window, "key-down", marker);
    ASSERT_FALSE(typed.empty());
    EXPECT_EQ(typed.back(), keyDownLine(change.typed));
  }
}

}  // namespace
}  // namespace orvane::native::x11
