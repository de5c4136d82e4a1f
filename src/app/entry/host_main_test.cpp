/*
 * Checks the start sequence of hostMain without any system service. recordingServices() notes each
 * step by name in steps and keeps what createAuth was given, while the webrtc completer lets a
 * test hold the start at its only wait. One test follows a whole start and its shutdown; the other
 * shows that a refused origin leaves steps empty. The view is created but never built, which is
 * why a null auth is enough.
 */
#include "app/entry/host_main.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/screens/host_theme.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/fake/fake_secure_store.h"
#include "ui/testing/tester.h"
#include "ui/widgets/text.h"

namespace orvane::app {
namespace {

// Counts before it throws, so a load shows in the count even if the caller swallows the error.
class CountingIdentityStore final : public account_ui::InstalledDeviceIdentityStore {
 public:
  Future<account_ui::InstalledDeviceIdentity> loadOrCreate() override {
    ++loads;
    throw StateError("not used here");
  }
  Future<account_ui::InstalledDeviceIdentity> rotate() override { throw StateError("not used here"); }
  int loads = 0;
};

class HostMainTest : public ::testing::Test {
 protected:
  // The order of steps is the order of the calls, so a new recorded service or a changed order in
  // hostMain must be matched in the expected lists. The host screen's callbacks stay empty because
  // no screen is built here.
  HostEntryServices recordingServices() {
    return {.startDiagnosticLog = [this] { steps.push_back("diagnostic log"); },
            .initializeWebRtc =
                [this] {
                  steps.push_back("webrtc");
                  // Stays open until the test completes webrtc, which keeps hostMain at its
                  // co_await.
                  return webrtc.future();
                },
            .keychain =
                [this] {
                  steps.push_back("keychain");
                  return keychain;
                },
            .preferences =
                [this] {
                  steps.push_back("preferences");
                  return std::make_shared<platform::FakePreferences>();
                },
            .createIdentityStore =
                [this](auto, auto) {
                  steps.push_back("identity store");
                  return identityStore;
                },
            .createAuth =
                [this](account::WorkerAuthConfiguration configuration,
                       std::vector<std::shared_ptr<account::AccountIdentityProvider>> providers,
                       std::shared_ptr<account::AccountRequestSigner> signer,
                       std::shared_ptr<platform::SecureStore> store) -> std::shared_ptr<account::WorkerAccountAuth> {
                  steps.push_back("auth");
                  authOrigin = configuration.baseUri();
                  authPlatform = configuration.platform();
                  // The providers are not kept, so their methods are copied out for the checks.
                  for (const auto& provider : providers) providerMethods.push_back(provider->method());
                  signerGiven = signer != nullptr;
                  // Compares the pointers, not the contents: auth must get the very keychain that
                  // the keychain step returned.
                  sameKeychain = store == keychain;
                  return nullptr;
                },
            .googleSignInClient = [] { return std::shared_ptr<platform::GoogleSignInClient>(); },
            .createHostController = {},
            .recordAppEvent = {},
            .flushDiagnostics = {},
            .finalFlush = [this] {
              steps.push_back("final flush");
              return makeReadyFuture();
            }};
  }
  // The library's endpoint goes into the entry and the fixture holds the native one, so both ends
  // exist for the whole test. The environment answers only for the origin; other names give
  // nullopt and leave the defaults of the build in place.
  HostEntry entry(std::string origin) {
    auto [library, native] = Messenger::createPair();
    nativeEndpoint = native;
    return {.messenger = library,
            .webrtc = nullptr,
            .environment = [origin](std::string_view name) -> std::optional<std::string> {
              if (name == "ORVANE_SERVER_ORIGIN") return origin;
              return std::nullopt;
            }};
  }

  FakeLoop loop;
  std::shared_ptr<Messenger> nativeEndpoint;
  Completer<void> webrtc;
  std::shared_ptr<platform::FakeSecureStore> keychain = std::make_shared<platform::FakeSecureStore>();
  std::shared_ptr<CountingIdentityStore> identityStore = std::make_shared<CountingIdentityStore>();
  std::vector<std::string> steps;
  std::string authOrigin;
  std::string authPlatform;
  std::vector<account::AccountAuthMethod> providerMethods;
  bool signerGiven = false;
  bool sameKeychain = false;
};

TEST_F(HostMainTest, BuildsTheServicesInOrderOnceTheWebRtcHookIsDone) {
  auto started = hostMain(entry("https://control.example.org/"), recordingServices());
  loop.runUntilIdle();
  // With the hook still open, neither the keychain nor a later service may have been asked for.
  EXPECT_EQ(steps, (std::vector<std::string>{"diagnostic log", "webrtc"}));
  EXPECT_FALSE(started.isDone());

  webrtc.complete();
  const HostApplication app = loop.resultOf(started);
  EXPECT_EQ(steps,
            (std::vector<std::string>{"diagnostic log", "webrtc", "keychain", "preferences", "identity store", "auth"}));
  // The origin was given with a trailing slash; auth gets it in the normalised form without one.
  EXPECT_EQ(authOrigin, "https://control.example.org");
  EXPECT_EQ(authPlatform, "macos");
  EXPECT_EQ(providerMethods, std::vector<account::AccountAuthMethod>{account::AccountAuthMethod::apple});
  EXPECT_TRUE(signerGiven);
  EXPECT_TRUE(sameKeychain);
  // The signer loads the identity per request, never while it is built.
  EXPECT_EQ(identityStore->loads, 0);

  EXPECT_EQ(app.title, "Orvane");
  EXPECT_TRUE(app.home);
  EXPECT_EQ(app.viewOptions.lightTheme, host::buildHostTheme(ui::Brightness::light));
  EXPECT_EQ(app.viewOptions.darkTheme, host::buildHostTheme(ui::Brightness::dark));
  EXPECT_EQ(app.viewOptions.themeAnimation, std::chrono::milliseconds(200));
  // The shutdown empties the window before the last flush.
  ui::testing::Tester tester(loop);
  // The shutdown works on the root it is passed, so a plain text is enough to see the window
  // emptied, and app.home with its null auth need not be built.
  tester.pumpWidget(ui::text("showing"));
  loop.resultOf(app.shutdown(tester.root()));
  EXPECT_EQ(steps.back(), "final flush");
  EXPECT_FALSE(tester.exists(ui::testing::byText("showing")));
}

TEST_F(HostMainTest, ABadServerOriginStopsTheStartBeforeAnythingRuns) {
  // The host is the same as in the test above; http is what gets it refused, as it is accepted
  // only on a loopback host.
  auto started = hostMain(entry("http://control.example.org"), recordingServices());
  loop.runUntilIdle();
  // The call itself does not throw. Without a stored error there would be nothing to rethrow
  // below, so the test stops here.
  ASSERT_TRUE(started.hasError());
  try {
    // Rethrown to get at its type: an error other than ArgumentError leaves the try block uncaught
    // and fails the test.
    std::rethrow_exception(started.error());
  } catch (const ArgumentError& error) {
    EXPECT_NE(std::string(error.what()).find("ORVANE_SERVER_ORIGIN"), std::string::npos);
  }
  // Not even the diagnostic log has been started, since the settings are read before it.
  EXPECT_TRUE(steps.empty());
}

}  // namespace
}  // namespace orvane::app
