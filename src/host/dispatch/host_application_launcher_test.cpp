/*
 * Drives the launcher against a fake native bridge on a fake loop, so that time passes only when a
 * test advances it. The rig wires a messenger pair, the fake and a real bridge client, and answers
 * the two queries with both permissions granted and one listed application. Tests then change an
 * answer, hold a call open or set a block, and check the reason that comes back and which native
 * calls were made.
 */
#include "host/dispatch/host_application_launcher.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"

namespace orvane::host {
namespace {

// Both permissions have to be granted, since the launcher refuses when either one is anything
// else.
const Value kGranted(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("granted")}});

// One entry, whose bundle id is also the default argument of the rig's open, so an unchanged rig
// succeeds.
Value catalog() {
  return Value(ValueList{Value(ValueMap{{"bundleId", Value("org.example.notes")},
                                        {"name", Value("Notes")},
                                        {"isRunning", Value(false)}})});
}

// A plain struct apart from the fixture, so that the table test can build a new one for each row.
struct LauncherRig {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> fake;
  std::shared_ptr<PellidorHostBridge> bridge;
  // Read again at every check through the lambda in open, so a test can block an attempt that is
  // already under way.
  std::optional<std::string> block;

  LauncherRig() {
    std::tie(library, native) = Messenger::createPair();
    fake = std::make_unique<testing::FakeNativeHostBridge>(native);
    bridge = std::make_shared<PellidorHostBridge>(library);
    fake->answer("permissionStatus", kGranted);
    fake->answer("listApplications", catalog());
  }

  Future<std::optional<std::string>> open(std::string bundleId = "org.example.notes") {
    // The launcher is a temporary that is gone when this returns. That works because its open
    // copies the bridge into the attempt and the running steps use only that. The lambda holds
    // this, so the rig must outlive the attempt.
    return HostApplicationLauncher(bridge).open([this] { return block; }, std::move(bundleId));
  }
};

struct Launcher : ::testing::Test, LauncherRig {};

TEST_F(Launcher, OpensAListedApplicationAfterReleasingInput) {
  EXPECT_EQ(loop.resultOf(open()), std::nullopt);
  std::vector<std::string> methods;
  for (const auto& call : fake->calls()) methods.push_back(call.method);
  // The order is the point: input is released after the application was found and before it is
  // opened.
  EXPECT_EQ(methods, (std::vector<std::string>{"permissionStatus", "listApplications", "releaseRemoteInput",
                                               "openApplication"}));
}

// Rows that fail openApplication go through the mapping of native codes. The missing native side
// raises an error without such a code and ends in the general reason.
TEST_F(Launcher, RefusalsAndNativeErrorsBecomeReasons) {
  struct Case {
    const char* name;
    std::function<void(LauncherRig&)> arrange;
    std::string reason;
  };
  const Case cases[] = {
      {"blocked before starting", [](LauncherRig& t) { t.block = "system-unavailable"; }, "system-unavailable"},
      {"permission missing",
       [](LauncherRig& t) {
         t.fake->answer("permissionStatus",
                        Value(ValueMap{{"screenRecording", Value("granted")}, {"accessibility", Value("denied")}}));
       },
       "remote-control-paused"},
      {"not in the catalog", [](LauncherRig& t) { t.fake->answer("listApplications", Value(ValueList{})); },
       "application-unavailable"},
      {"bad catalog", [](LauncherRig& t) { t.fake->answer("listApplications", Value()); }, "application-open-failed"},
      {"application_not_found", [](LauncherRig& t) { t.fake->fail("openApplication", "application_not_found"); },
       "application-unavailable"},
      {"system_unavailable", [](LauncherRig& t) { t.fake->fail("openApplication", "system_unavailable"); },
       "system-unavailable"},
      {"permission_denied", [](LauncherRig& t) { t.fake->fail("openApplication", "permission_denied"); },
       "remote-control-paused"},
      {"accessibility_denied", [](LauncherRig& t) { t.fake->fail("openApplication", "accessibility_denied"); },
       "remote-control-paused"},
      {"other code", [](LauncherRig& t) { t.fake->fail("openApplication", "application_open_failed"); },
       "application-open-failed"},
      {"missing native side", [](LauncherRig& t) { t.fake.reset(); }, "application-open-failed"},
      {"blocked while listing",
       [](LauncherRig& t) {
         // The block appears while the catalog is being fetched, and the catalog still lists the
         // application. Only the check made after that wait can give the expected reason.
         t.fake->answerWith("listApplications", [&t](const Value&) {
           t.block = "remote-control-paused";
           return makeReadyFuture(catalog());
         });
       },
       "remote-control-paused"},
  };
  for (const auto& c : cases) {
    // A new rig per row, since arrange changes answers, sets the block or destroys the fake.
    LauncherRig fresh;
    c.arrange(fresh);
    EXPECT_EQ(fresh.loop.resultOf(fresh.open()), c.reason) << c.name;
  }
}

// Covers both sides of the limit: an open that was already requested, then one still waiting for
// its permissions.
TEST_F(Launcher, TheTimeLimitAnswersAndReleasesARequestedOpen) {
  fake->hold("openApplication");
  auto opened = open();
  // One second short of the default 10-second limit, so there must be no answer yet.
  loop.advance(std::chrono::seconds(9));
  EXPECT_FALSE(opened.isDone());
  // Drops the release that came before the open. The single one counted below is then the one made
  // by the time-out.
  fake->clearCalls();
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(loop.resultOf(opened), "application-open-failed");
  EXPECT_EQ(fake->callsOf("releaseRemoteInput").size(), 1u);
  // The held open now succeeds late, and the answer already given must stay as it was.
  fake->completeHeld("openApplication");
  loop.runUntilIdle();
  EXPECT_EQ(opened.get(), "application-open-failed");

  // Still checking permissions when the limit passes: nothing to release.
  fake->hold("permissionStatus");
  // Clears the first half's calls, so the two emptiness checks below see this attempt alone.
  fake->clearCalls();
  auto stalled = open();
  loop.advance(std::chrono::seconds(10));
  EXPECT_EQ(loop.resultOf(stalled), "application-open-failed");
  EXPECT_TRUE(fake->callsOf("releaseRemoteInput").empty());
  // The steps wake up with the permissions granted, but the time-out stops them before they go
  // further.
  fake->completeHeld("permissionStatus", kGranted);
  loop.runUntilIdle();
  EXPECT_TRUE(fake->callsOf("openApplication").empty());
}

}  // namespace
}  // namespace orvane::host
