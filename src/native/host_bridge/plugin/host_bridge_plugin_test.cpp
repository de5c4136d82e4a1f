/*
 * Drives the plugin from the library's end of a messenger pair, on a fake loop and a fake desktop,
 * and checks answers, error codes, events and the input posted to the desktop. Executors run jobs
 * inline unless a test swaps in a deferred one, which lets it place a release or a stretch of time
 * between the receipt of a call and its work. Initial block reasons and replacement executors must
 * be set before registerPlugin, which hands them to the plugin.
 */
#include "native/host_bridge/plugin/host_bridge_plugin.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "native/host_bridge/testing/bridge_test_support.h"

namespace orvane::native {
namespace {

// Holds jobs until the test runs them.
class DeferredExecutor final : public Executor {
 public:
  // The job is only stored, so the call behind it stays unanswered until the test runs the job and
  // then the loop.
  void submit(Job job) override { jobs.push_back(std::move(job)); }
  std::vector<Job> jobs;
};

// Reports the initial reasons from inside start, on the caller's thread, which exercises the
// plugin's immediate path. Afterwards tests call sink directly to set or clear a reason.
class FakeSystemState final : public SystemStateSource {
 public:
  void start(Sink s) override {
    sink = std::move(s);
    for (const auto& reason : initial) sink(reason, true);
  }
  void stop() override { sink = nullptr; }
  std::vector<std::string> initial;
  Sink sink;
};

// Sets up one Editor window that has the focus, addressed by the tests as "window:7". Registration
// is a separate step, so each test can change the setup first.
class HostBridgePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    desktop->addApplication(kEditorPid, "org.example.Editor.desktop", "Editor");
    desktop->addWindow(kEditorWindow, kEditorPid, "Notes", kEditorFrame);
    desktop->focus(kEditorWindow);
    desktop->displayList.push_back(DesktopDisplay{1, std::string("Built-in"), Rect{0, 0, 2560, 1440}, 2.0, true});
  }

  // Builds both ends: the plugin on the native messenger, and the channels the tests call on the
  // library messenger.
  void registerPlugin() {
    auto [library, native] = Messenger::createPair();
    libraryMessenger = library;
    nativeMessenger = native;
    HostBridgeDependencies deps;
    deps.desktop = desktop;
    deps.systemState = systemState;
    deps.catalog = std::make_shared<ApplicationCatalog>(std::vector<std::filesystem::path>{}, std::nullopt,
                                                        [] { return std::chrono::system_clock::now(); });
    // Uptime is read from the fake loop's clock, so loop.advance moves the open deadline and the
    // timers together.
    deps.openEnvironment.uptime = [this] { return std::chrono::duration<double>(loop.now().time_since_epoch()).count(); };
    // Sleeping returns at once, and spawn below yields no process id, so opens run without waiting
    // or starting anything.
    deps.openEnvironment.sleep = [](double) {};
    deps.openEnvironment.spawn = [](const auto&, const auto&) { return std::optional<std::int32_t>(); };
    deps.options = BridgeOptions{42, false, "salt", kOwnPid, {}};
    deps.queryExecutor = std::make_shared<InlineExecutor>();
    deps.inputExecutor = inputExecutor;
    deps.launchExecutor = launchExecutor;
    plugin = HostBridgePlugin::registerWith(nativeMessenger, std::move(deps));
    channel = std::make_unique<MethodChannel>(libraryMessenger, kHostBridgeChannel);
    events = std::make_unique<EventChannel>(libraryMessenger, kHostBridgeEventChannel);
    loop.runUntilIdle();
  }

  // For calls whose jobs run inline. Tests with a deferred executor invoke the channel directly,
  // because they must run the job by hand before an answer can come.
  Value call(const std::string& method, Value arguments = {}) {
    return loop.resultOf(channel->invokeMethod(method, std::move(arguments)));
  }

  // Returns the error so a test can look at its code, message and details. If the call succeeds,
  // the test is marked failed and the code "none" is returned, which matches no expected code.
  PlatformException channelError(const std::string& method, Value arguments = {}) {
    auto future = channel->invokeMethod(method, std::move(arguments));
    loop.runUntilIdle();
    try {
      future.get();
    } catch (const PlatformException& e) {
      return e;
    }
    ADD_FAILURE() << method << " did not fail";
    return PlatformException("none");
  }

  // Takes the geometry version from the plugin's own core, so the message counts as current. It
  // therefore needs registerPlugin to have run; a made-up version would be refused with
  // geometry_changed.
  Value control(const std::string& type, ValueMap payload) {
    auto version = plugin->core().geometry.of("window:7", kEditorFrame);
    return Value(ValueMap{{"sourceId", Value("window:7")},
                          {"message", Value(ValueMap{{"geometryVersion", Value(static_cast<long long>(*version))},
                                                     {"type", Value(type)},
                                                     {"payload", Value(std::move(payload))}})}});
  }

  // Declared first so that it is destroyed last: the plugin keeps a reference to this loop, and
  // the channels and executors go before it too.
  FakeLoop loop;
  std::shared_ptr<FakeDesktop> desktop = std::make_shared<FakeDesktop>();
  std::shared_ptr<FakeSystemState> systemState = std::make_shared<FakeSystemState>();
  std::shared_ptr<Executor> inputExecutor = std::make_shared<InlineExecutor>();
  std::shared_ptr<Executor> launchExecutor = std::make_shared<InlineExecutor>();
  std::shared_ptr<Messenger> libraryMessenger;
  std::shared_ptr<Messenger> nativeMessenger;
  std::shared_ptr<HostBridgePlugin> plugin;
  std::unique_ptr<MethodChannel> channel;
  std::unique_ptr<EventChannel> events;
};

TEST_F(HostBridgePluginTest, AnswersTheSimpleMethods) {
  registerPlugin();
  EXPECT_EQ(call("systemStatus"), Value(ValueMap{{"available", Value(true)}}));
  // Changed after registration, which shows that the grant is read at each call and not
  // remembered.
  desktop->accessibility = false;
  EXPECT_EQ(call("permissionStatus"),
            Value(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("denied")}}));
  EXPECT_EQ(call("requestScreenRecordingPermission"), Value(true));
  EXPECT_EQ(call("requestAccessibilityPermission"), Value(false));
  EXPECT_EQ(call("openScreenRecordingSettings"), Value(false));
  EXPECT_EQ(call("openAccessibilitySettings"), Value(false));
  // A misspelled name falls through every comparison in handle and ends in MissingPluginException.
  auto future = channel->invokeMethod("listSourcez");
  loop.runUntilIdle();
  EXPECT_THROW(future.get(), MissingPluginException);
}

TEST_F(HostBridgePluginTest, PermissionMethodsNeverFail) {
  registerPlugin();
  // Every permission check now throws, and the answers must still be plain denials, not channel
  // errors.
  desktop->permissionChecksFail = true;
  EXPECT_EQ(call("permissionStatus"),
            Value(ValueMap{{"screenRecording", Value("denied")}, {"accessibility", Value("denied")}}));
  EXPECT_EQ(call("requestScreenRecordingPermission"), Value(false));
  EXPECT_EQ(call("requestAccessibilityPermission"), Value(false));
}

// Each call fails at a different point, to show which errors keep a code of their own and which
// take the method's fallback code.
TEST_F(HostBridgePluginTest, TranslatesErrorsIntoChannelCodes) {
  registerPlugin();
  auto focus = channelError("focusSource", Value(ValueMap{}));
  EXPECT_EQ(focus.code(), "focus_failed");
  EXPECT_EQ(focus.platformMessage(), "sourceId is required");
  // 42 is not a string, so the call is refused on the loop and never reaches the launch executor.
  auto open = channelError("openApplication", Value(ValueMap{{"bundleId", Value(42)}}));
  EXPECT_EQ(open.code(), "invalid_arguments");
  EXPECT_EQ(open.platformMessage(), "Choose a valid app.");
  // This id is a string and passes the first check; it fails on the launch executor because the
  // catalog was built without directories. The code survives being converted twice, once in runOn
  // and once in the reply.
  EXPECT_EQ(channelError("openApplication", Value(ValueMap{{"bundleId", Value("x.desktop")}})).code(),
            "application_not_found");
  // Version 1 is not the current geometry. The error details carry a version as an integer.
  auto stale = channelError("injectControl", Value(ValueMap{
      {"sourceId", Value("window:7")},
      {"message", Value(ValueMap{{"geometryVersion", Value(1)}, {"type", Value("pointer.move")},
                                 {"payload", Value(ValueMap{})}})}}));
  EXPECT_EQ(stale.code(), "geometry_changed");
  EXPECT_TRUE(stale.details().asMap().get("geometryVersion").isInt());
  EXPECT_EQ(channelError("captureWindowThumbnail", Value(ValueMap{{"sourceId", Value("window:7")}})).code(),
            "thumbnail_failed");
}

TEST_F(HostBridgePluginTest, BlockedSystemRefusesBeforeAnythingElse) {
  // Both reasons are active, and power-off is reported although it was set second: rank decides,
  // not order.
  systemState->initial = {"screen-locked", "power-off"};
  registerPlugin();
  EXPECT_EQ(call("systemStatus"), Value(ValueMap{{"available", Value(false)}, {"reason", Value("power-off")}}));
  Value thumbnail(ValueMap{{"sourceId", Value("window:7")},
                           {"maximumPixelWidth", Value(10)},
                           {"maximumPixelHeight", Value(10)}});
  for (const char* method : {"injectControl", "listApplications", "listSources", "validateSelectedSource",
                             "captureWindowThumbnail", "appIcons", "openApplication"}) {
    bool isThumbnail = method == std::string("captureWindowThumbnail");
    // The string "malformed" is not a map, so a system_unavailable answer proves that the block
    // was reported ahead of the bad arguments. The thumbnail call gets complete arguments instead.
    auto error = channelError(method, isThumbnail ? thumbnail : Value("malformed"));
    // openApplication is the exception, since it reads bundleId before it asks for the block
    // state.
    EXPECT_EQ(error.code(), method == std::string("openApplication") ? "invalid_arguments" : "system_unavailable")
        << method;
    if (error.code() == "system_unavailable") {
      EXPECT_EQ(error.details(), Value(ValueMap{{"reason", Value("power-off")}})) << method;
      EXPECT_EQ(error.platformMessage(),
                "Remote viewing and control are unavailable while this computer is locked or sleeping.");
    }
  }
}

// Nine changes give six events, plus the one sent on listening, so seven are expected. The order
// shown is power-off, or device-sleep above screen-locked above screens-sleep.
TEST_F(HostBridgePluginTest, EventsFollowTheTopReason) {
  registerPlugin();
  std::vector<Value> received;
  auto subscription = events->receiveBroadcastStream().listen([&](const Value& v) { received.push_back(v); });
  loop.runUntilIdle();
  // The loop runs after each change, so every event is delivered before the next change is made.
  auto setReason = [&](const char* reason, bool active) {
    systemState->sink(reason, active);
    loop.runUntilIdle();
  };
  setReason("screen-locked", true);
  setReason("device-sleep", true);
  setReason("screens-sleep", true);  // below the top: nothing sent
  // Clearing the top reason uncovers screen-locked, which is still set, so the event names that
  // reason and not an available system.
  setReason("device-sleep", false);
  setReason("screen-locked", true);  // already set: nothing sent
  // screens-sleep was below screen-locked, so clearing it sends nothing.
  setReason("screens-sleep", false);
  setReason("screen-locked", false);
  setReason("power-off", true);
  setReason("power-off", false);  // power-off never clears in practice; the source decides
  auto unavailable = [](const char* reason) {
    return Value(ValueMap{{"available", Value(false)}, {"reason", Value(reason)}});
  };
  Value available(ValueMap{{"available", Value(true)}});
  EXPECT_EQ(received, (std::vector<Value>{available, unavailable("screen-locked"), unavailable("device-sleep"),
                                          unavailable("screen-locked"), available, unavailable("power-off"),
                                          available}));
}

// The reason is set during registration, when nobody listens and nothing can be sent. Subscribing
// must then bring exactly one event with that state.
TEST_F(HostBridgePluginTest, ALateListenerGetsTheCurrentState) {
  systemState->initial = {"device-sleep"};
  registerPlugin();
  std::vector<Value> received;
  auto subscription = events->receiveBroadcastStream().listen([&](const Value& v) { received.push_back(v); });
  loop.runUntilIdle();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].asMap().get("reason"), Value("device-sleep"));
}

// The press posts one event and the reason adds the matching release, two in all, without any
// release call from the library.
TEST_F(HostBridgePluginTest, SettingAReasonReleasesHeldInput) {
  registerPlugin();
  call("injectControl", control("pointer.down", {{"x", Value(0.5)}, {"y", Value(0.5)}}));
  systemState->sink("screens-sleep", true);
  loop.runUntilIdle();
  auto posted = desktop->posted();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(std::get<MouseEvent>(posted[1]).type, MouseEventType::leftUp);
}

TEST_F(HostBridgePluginTest, HeldInputIsLetGoWhenTheFocusLeavesItsWindow) {
  desktop->addApplication(200, "other.desktop", "Other");
  desktop->addWindow(8, 200, "Other", Rect{0, 0, 500, 500});
  registerPlugin();
  // Each case holds one input and names the event that lets go of it. Position 0.5, 0.5 is the
  // middle of the editor frame: 100 + 960 = 1060 across and 50 + 500 = 550 down.
  struct Case {
    const char* type;
    ValueMap payload;
    InputEvent release;
  } cases[] = {
      {"key.down", {{"keyCode", Value(0)}}, KeyEvent{false, 'a', {}}},
      {"pointer.down",
       {{"x", Value(0.5)}, {"y", Value(0.5)}},
       MouseEvent{MouseEventType::leftUp, 0, Point{100 + 960, 50 + 500}, 0}},
  };
  for (const auto& c : cases) {
    // The previous case left the focus on window 8, so it has to return to the editor before the
    // next press.
    desktop->focus(kEditorWindow);
    call("injectControl", control(c.type, c.payload));
    // The posted list is never cleared, so the count carries over: 1 after the key press, 2 after
    // its release, then 3 and 4 for the pointer.
    const std::size_t pressed = desktop->posted().size();
    // A change that leaves the focus in the shared window lets go of nothing.
    desktop->activeWindowChanged();
    loop.runUntilIdle();
    ASSERT_EQ(desktop->posted().size(), pressed) << c.type;
    // Moving the focus alone releases nothing; the plugin looks at it only when the desktop
    // reports a change of the active window.
    desktop->focus(8);
    desktop->activeWindowChanged();
    loop.runUntilIdle();
    auto posted = desktop->posted();
    ASSERT_EQ(posted.size(), pressed + 1) << c.type;
    EXPECT_EQ(posted.back(), c.release) << c.type;
  }
}

TEST_F(HostBridgePluginTest, InputKeepsReceiptOrderAndAReleaseStopsEarlierCalls) {
  auto deferred = std::make_shared<DeferredExecutor>();
  inputExecutor = deferred;
  registerPlugin();
  auto first = channel->invokeMethod("injectControl", control("pointer.down", {{"x", Value(0.1)}, {"y", Value(0.1)}}));
  auto second = channel->invokeMethod("injectControl", control("pointer.move", {{"x", Value(0.2)}, {"y", Value(0.2)}, {"dragging", Value(true)}}));
  auto third = channel->invokeMethod("injectControl", control("pointer.up", {{"x", Value(0.3)}, {"y", Value(0.3)}}));
  loop.runUntilIdle();
  // All three calls were received and none has run, so the order of the jobs is the order of
  // receipt.
  ASSERT_EQ(deferred->jobs.size(), 3u);
  for (auto& job : deferred->jobs) job();
  deferred->jobs.clear();
  loop.runUntilIdle();
  auto posted = desktop->posted();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(std::get<MouseEvent>(posted[0]).type, MouseEventType::leftDown);
  EXPECT_EQ(std::get<MouseEvent>(posted[1]).type, MouseEventType::leftDragged);
  EXPECT_EQ(std::get<MouseEvent>(posted[2]).type, MouseEventType::leftUp);

  // Received before the release but run after it. Its generation is out of date by then, so it
  // must fail and leave the three earlier posts as they are.
  auto late = channel->invokeMethod("injectControl", control("pointer.down", {{"x", Value(0.1)}, {"y", Value(0.1)}}));
  loop.runUntilIdle();
  auto release = channel->invokeMethod("releaseRemoteInput");
  loop.runUntilIdle();
  for (auto& job : deferred->jobs) job();
  loop.runUntilIdle();
  EXPECT_THROW(late.get(), PlatformException);
  try {
    late.get();
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "input_interrupted");
  }
  EXPECT_TRUE(release.get().isNull());
  EXPECT_EQ(desktop->posted().size(), 3u);
}

// The release runs on the loop and must finish while the text is still waiting in the input queue.
TEST_F(HostBridgePluginTest, AReleaseIsAnsweredBeforeATextItInterrupts) {
  auto deferred = std::make_shared<DeferredExecutor>();
  inputExecutor = deferred;
  registerPlugin();
  auto down = channel->invokeMethod("injectControl", control("key.down", {{"keyCode", Value(0)}}));
  loop.runUntilIdle();
  ASSERT_EQ(deferred->jobs.size(), 1u);
  // Run by hand so that the key is really held before the release arrives; otherwise there would
  // be nothing to let go of.
  deferred->jobs.front()();
  deferred->jobs.clear();
  loop.runUntilIdle();
  ASSERT_TRUE(down.get().isNull());
  // The text waits for the input worker; the release does not wait behind
  // it, and the text then posts nothing.
  auto text = channel->invokeMethod("injectControl", control("text.insert", {{"text", Value("hello")}}));
  auto release = channel->invokeMethod("releaseRemoteInput");
  loop.runUntilIdle();
  ASSERT_TRUE(release.isDone());
  EXPECT_FALSE(text.isDone());
  auto posted = desktop->posted();
  // The two posts are the key press and the key up from the release; nothing of the text is among
  // them.
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(std::get<KeyEvent>(posted[1]), (KeyEvent{false, 'a', {}}));
  // Only now does the text job run. It finds that a release came after its receipt and fails, so
  // the count below stays at two.
  for (auto& job : deferred->jobs) job();
  loop.runUntilIdle();
  try {
    text.get();
    ADD_FAILURE() << "the text was typed";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "input_interrupted");
  }
  EXPECT_EQ(desktop->posted().size(), 2u);
}

TEST_F(HostBridgePluginTest, AnOpenThatNeverFinishesIsAnsweredAtTheDeadline) {
  auto deferred = std::make_shared<DeferredExecutor>();
  launchExecutor = deferred;
  registerPlugin();
  // The launch job is held and never run, so only the timer can answer this call.
  auto answer = channel->invokeMethod("openApplication", Value(ValueMap{{"bundleId", Value("x.desktop")}}));
  loop.advance(std::chrono::seconds(9));
  EXPECT_FALSE(answer.isDone());
  // Eleven seconds have now passed in total. The call was open at nine, so the deadline lies
  // between the two.
  loop.advance(std::chrono::seconds(2));
  ASSERT_TRUE(answer.isDone());
  try {
    answer.get();
    FAIL() << "no error";
  } catch (const PlatformException& e) {
    // The timer's own error carries no special code and therefore takes the fallback one.
    EXPECT_EQ(e.code(), "application_open_failed");
    EXPECT_EQ(e.platformMessage(), "This app's window could not be brought forward. Try again on your computer.");
  }
}

}  // namespace
}  // namespace orvane::native
