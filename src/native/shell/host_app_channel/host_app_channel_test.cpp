/*
 * Plays the library's side of the host app channel: two joined messengers carry the calls, and the
 * host's services are lambdas and scripted login items that keep what reached them. The HostApp
 * fixture registers the channel on the native messenger and sends from the other one, so replies
 * are read after the fake loop has run. The stalled-change test builds its own setup with a
 * separate worker and moves the fake clock instead of waiting.
 */
#include "native/shell/host_app_channel/host_app_channel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/async/fake/fake_loop.h"

namespace orvane::shell {
namespace {

struct ScriptedLoginItem final : LoginItem {
  std::string current = "disabled";
  // Makes enable() throw after the call is recorded but before the state changes, so current keeps
  // its old value. disable() ignores it.
  bool failWrites = false;
  // Holds writes only, in order; reads of the state leave no trace.
  std::vector<std::string> calls;
  std::string state() override { return current; }
  void enable() override {
    calls.push_back("enable");
    if (failWrites) throw FileSystemException("Permission denied");
    current = "enabled";
  }
  void disable() override {
    calls.push_back("disable");
    current = "disabled";
  }
};

struct HostApp : ::testing::Test {
  // Declared first, so the fixture lets go of the channel and the messengers before the loop is
  // destroyed.
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::vector<MenuState> shown;
  std::shared_ptr<ScriptedLoginItem> login = std::make_shared<ScriptedLoginItem>();
  std::optional<std::string> name = "Studio";
  bool hotKey = true;
  int settingsOpened = 0;
  std::shared_ptr<HostAppChannel> channel;

  HostApp() {
    std::tie(library, native) = Messenger::createPair();
    // The services capture this and read hotKey and name when they are called, so a test can
    // change either one after registration and see the new answer on its next call.
    channel = HostAppChannel::registerWith(
        native, HostAppServices{[this](const MenuState& menu) { shown.push_back(menu); }, [this] { return hotKey; },
                                [this] { return name; }, login, [this] { ++settingsOpened; },
                                platform::FileWorker::createInline()});
  }

  Future<Value> call(const std::string& method, Value arguments = {}) {
    return MethodChannel(library, kHostAppChannel).invokeMethod(method, std::move(arguments));
  }

  // Runs the loop before get(), so the reply has had its chance to arrive. A reply without an
  // error records a failure and returns the code "none", so the caller's own checks go on and fail
  // as well. Exceptions of another type pass through.
  PlatformException errorOf(const Future<Value>& reply) {
    loop.runUntilIdle();
    try {
      reply.get();
    } catch (const PlatformException& error) {
      return error;
    }
    ADD_FAILURE() << "no error";
    return PlatformException("none");
  }
};

TEST_F(HostApp, InvalidSnapshotChangesNothing) {
  // One valid snapshot first, so there is a menu other than the default one to compare with
  // afterwards.
  EXPECT_EQ(loop.resultOf(call("updateMenuBar", Value(ValueMap{{"phase", Value("waiting")}}))), Value());
  ASSERT_EQ(shown.size(), 1u);
  MenuState before = channel->menu();
  // No map at all, a phase of the wrong type, and a map without a phase.
  for (const Value& invalid : {Value(), Value(ValueMap{{"phase", Value(true)}}), Value(ValueMap{})}) {
    auto error = errorOf(call("updateMenuBar", invalid));
    EXPECT_EQ(error.code(), "invalid_menu_state");
    EXPECT_EQ(error.platformMessage(), "A menu bar phase is required.");
  }
  // The count shows that the menu callback was not called again, which comparing the menus alone
  // would miss.
  EXPECT_EQ(shown.size(), 1u);
  EXPECT_EQ(channel->menu(), before);
}

TEST_F(HostApp, QuestionsAboutTheHost) {
  EXPECT_EQ(loop.resultOf(call("emergencyHotKeyAvailable")), Value(true));
  hotKey = false;
  EXPECT_EQ(loop.resultOf(call("emergencyHotKeyAvailable")), Value(false));
  EXPECT_EQ(loop.resultOf(call("deviceDisplayName")), Value("Studio"));
  name.reset();
  // A missing name is answered with a null value, not with an error.
  EXPECT_EQ(loop.resultOf(call("deviceDisplayName")), Value());
  EXPECT_EQ(loop.resultOf(call("openLoginItemsSettings")), Value());
  EXPECT_EQ(settingsOpened, 1);
  // An unknown method ends in a different exception type, so errorOf() cannot be used for it.
  auto other = call("somethingElse");
  loop.runUntilIdle();
  EXPECT_THROW(other.get(), MissingPluginException);
}

TEST_F(HostApp, LaunchAtLogin) {
  EXPECT_EQ(loop.resultOf(call("launchAtLoginState")), Value("disabled"));
  // The last of these holds the string "true": it is refused, not converted to a boolean.
  for (const Value& invalid : {Value(), Value(ValueMap{}), Value(ValueMap{{"enabled", Value("true")}})}) {
    auto error = errorOf(call("setLaunchAtLogin", invalid));
    EXPECT_EQ(error.code(), "invalid_launch_at_login_request");
    EXPECT_EQ(error.platformMessage(), "Automatic startup requires an enabled value.");
  }
  EXPECT_TRUE(login->calls.empty());
  EXPECT_EQ(loop.resultOf(call("setLaunchAtLogin", Value(ValueMap{{"enabled", Value(true)}}))), Value("enabled"));
  EXPECT_EQ(loop.resultOf(call("setLaunchAtLogin", Value(ValueMap{{"enabled", Value(true)}}))), Value("enabled"));
  EXPECT_EQ(login->calls, std::vector<std::string>{"enable"}) << "enabling while enabled makes no call";
  EXPECT_EQ(loop.resultOf(call("setLaunchAtLogin", Value(ValueMap{{"enabled", Value(false)}}))), Value("disabled"));

  // The disable just before is needed: with the state still "enabled" the request would make no
  // write, and nothing could fail.
  login->failWrites = true;
  auto error = errorOf(call("setLaunchAtLogin", Value(ValueMap{{"enabled", Value(true)}})));
  EXPECT_EQ(error.code(), "launch_at_login_failed");
  EXPECT_EQ(error.platformMessage(), "Permission denied");
  EXPECT_EQ(error.details(), Value(ValueMap{{"state", Value("disabled")}}));
}

// Holds every change until the test lets it go, as a home folder on a
// stalled network share would.
struct StalledLoginItem final : LoginItem {
  // Guards letGo, which enable() reads on the worker's thread while release() sets it on the
  // test's.
  std::mutex mutex;
  std::condition_variable released;
  bool letGo = false;
  // Answers without taking the lock, so only the change stalls. It stays "disabled", so a request
  // to enable has a write to make.
  std::string state() override { return "disabled"; }
  void enable() override {
    std::unique_lock lock(mutex);
    // The predicate also covers a release that comes before the wait starts; a bare wait would
    // miss that notification and block for good.
    released.wait(lock, [this] { return letGo; });
  }
  void disable() override {}
  void release() {
    std::lock_guard lock(mutex);
    letGo = true;
    released.notify_all();
  }
};

TEST(HostAppLaunchAtLogin, AChangePastItsBoundAnswersFailedWithTheUnavailableState) {
  FakeLoop loop;
  auto [library, native] = Messenger::createPair();
  auto login = std::make_shared<StalledLoginItem>();
  // enable() blocks until release() is called, so it must not run on the test's own thread.
  auto worker = platform::FileWorker::create();
  // Lets the change go before the worker waits for it, however the test ends.
  struct Release {
    std::shared_ptr<StalledLoginItem> item;
    // releaseAtEnd is declared after worker and so is destroyed before it, also when a failed
    // ASSERT returns early.
    ~Release() { item->release(); }
  } releaseAtEnd{login};
  auto channel = HostAppChannel::registerWith(
      native, HostAppServices{[](const MenuState&) {}, [] { return false; }, [] { return std::nullopt; }, login,
                              [] {}, worker});
  auto reply = MethodChannel(library, kHostAppChannel)
                   .invokeMethod("setLaunchAtLogin", Value(ValueMap{{"enabled", Value(true)}}));
  // Delivers the call first, so that its time limit is already running when the clock moves.
  loop.runUntilIdle();
  // Only the fake clock moves. The limit has to fall within these six seconds for the reply to be
  // done below.
  loop.advance(std::chrono::seconds(6));
  loop.runUntilIdle();
  ASSERT_TRUE(reply.isDone());
  try {
    reply.get();
    ADD_FAILURE() << "the change answered without an error";
  } catch (const PlatformException& error) {
    EXPECT_EQ(error.code(), "launch_at_login_failed");
    // The item itself would say "disabled"; while its change is still pending, the answer must not
    // claim that state.
    EXPECT_EQ(error.details(), Value(ValueMap{{"state", Value("unavailable")}}));
  }
}

TEST_F(HostApp, OutgoingCommandsAreFireAndForget) {
  std::vector<std::string> received;
  channel->sendStopSharing();  // nothing listens yet: nothing happens
  loop.runUntilIdle();
  MethodChannel(library, kHostAppChannel).setMethodCallHandler([&](const MethodCall& call) -> Future<Value> {
    received.push_back(call.method);
    EXPECT_TRUE(call.arguments.isNull());
    return makeReadyFuture(Value());
  });
  channel->sendStartRemoteAccess();
  channel->sendStopSharing();
  loop.runUntilIdle();
  // Two entries, not three: the stop sent before a handler was set is dropped rather than kept for
  // later, and the other two arrive in the order they were sent.
  EXPECT_EQ(received, (std::vector<std::string>{"startRemoteAccess", "stopSharing"}));
}

TEST_F(HostApp, GoneControllerAnswersUnavailable) {
  // Dropping this pointer has to end the controller. A handler that kept it alive would answer
  // true, and a handler removed along with it would give MissingPluginException instead of this
  // error.
  channel.reset();
  auto error = errorOf(call("emergencyHotKeyAvailable"));
  EXPECT_EQ(error.code(), "host_app_unavailable");
  EXPECT_EQ(error.platformMessage(), "The host app is no longer available.");
}

}  // namespace
}  // namespace orvane::shell
