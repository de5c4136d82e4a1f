/*
 * Checks three parts of remote input: how native error codes become outcomes, how injection and
 * release behave over a fake bridge, and which condition decides the announced availability. The
 * first and last are tables run on plain values with no loop. The injection tests share a fixture
 * whose generation counter stands for the controller's, so a status update can be made to happen
 * in the middle of a call.
 */
#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "host/bridge_client/fake/fake_native_host_bridge.h"
#include "host/dispatch/control_availability.h"
#include "host/dispatch/remote_input_injection.h"
#include "host/dispatch/remote_input_release.h"

namespace orvane::host {
namespace {

using protocol::ControlMessage;
using protocol::ControlType;
using protocol::RemoteControlAvailability;

// Each row fixes all four fields of the outcome, so a field set for the wrong code fails as well.
// The two system_unavailable rows differ in their details: a map gives its reason, a bare string
// gives unknown.
TEST(InjectionOutcome, NativeCodesMapToReasons) {
  struct Case {
    PlatformException error;
    std::string reason;
    bool refresh;
    std::optional<HostSystemStatus> status;
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {PlatformException("geometry_changed", "moved", Value(ValueMap{{"geometryVersion", Value(3)}})),
       "geometry-changed", true, std::nullopt, std::nullopt},
      {PlatformException("system_unavailable", "locked", Value(ValueMap{{"reason", Value("screen-locked")}})),
       "system-unavailable", false, HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked), std::nullopt},
      {PlatformException("system_unavailable", "locked", Value("screen-locked")), "system-unavailable", false,
       HostSystemStatus::unavailable(HostSystemBlockReason::unknown), std::nullopt},
      {PlatformException("input_interrupted"), "remote-control-paused", false, std::nullopt, std::nullopt},
      {PlatformException("input_failed", "The key could not be posted."), "input-failed", false, std::nullopt,
       "The key could not be posted."},
      {PlatformException("input_failed"), "input-failed", false, std::nullopt, "Remote input failed."},
      {PlatformException("input_failed", ""), "input-failed", false, std::nullopt, "Remote input failed."},
  };
  // The two input_failed rows at the end, one without a message and one with an empty message,
  // must give the same fallback text.
  for (const auto& c : cases) {
    const auto outcome = injectionOutcomeFor(c.error);
    EXPECT_EQ(outcome.reason, c.reason) << c.error.code();
    EXPECT_EQ(outcome.refreshSources, c.refresh) << c.error.code();
    EXPECT_EQ(outcome.systemStatus, c.status) << c.error.code();
    EXPECT_EQ(outcome.errorText, c.text) << c.error.code();
  }
}

// The real bridge client talks to the fake through a messenger pair, so errors cross the channel
// as they would from a native side.
struct Injection : ::testing::Test {
  FakeLoop loop;
  std::shared_ptr<Messenger> library;
  std::shared_ptr<Messenger> native;
  std::unique_ptr<testing::FakeNativeHostBridge> fake;
  std::shared_ptr<PellidorHostBridge> bridge;
  // The starting value doesn't matter, since only a change during an injection is noticed.
  std::int64_t statusGeneration = 4;

  Injection() {
    std::tie(library, native) = Messenger::createPair();
    fake = std::make_unique<testing::FakeNativeHostBridge>(native);
    bridge = std::make_shared<PellidorHostBridge>(library);
  }

  // The lambda reads the member each time it is called, so an increment made during the injection
  // is seen afterwards.
  Future<InjectionOutcome> inject() {
    return injectRemoteInput(bridge, "window:7", ControlMessage(1, 2, ControlType::keyUp, ValueMap{{"keyCode", Value(1)}}),
                             [this] { return statusGeneration; });
  }
};

TEST_F(Injection, ALateSystemUnavailableYieldsToANewerStatus) {
  // No failure is arranged yet, so this is the success path: an outcome without a reason.
  EXPECT_EQ(loop.resultOf(inject()).reason, std::nullopt);

  // The generation stays at 4 through this call, so the status from the refusal is kept.
  fake->fail("injectControl", "system_unavailable", "asleep", Value(ValueMap{{"reason", Value("device-sleep")}}));
  auto current = loop.resultOf(inject());
  EXPECT_EQ(current.systemStatus, HostSystemStatus::unavailable(HostSystemBlockReason::deviceSleep));

  // The bridge reports a newer status while the injection is on its way.
  fake->answerWith("injectControl", [this](const Value&) -> Future<Value> {
    // Goes from 4 to 5 after the injection took its first reading and before the refusal arrives.
    ++statusGeneration;
    throw PlatformException("system_unavailable", "asleep", Value(ValueMap{{"reason", Value("device-sleep")}}));
  });
  auto late = loop.resultOf(inject());
  // The reason survives: the input was still refused, and only the older status is left out.
  EXPECT_EQ(late.reason, "system-unavailable");
  EXPECT_EQ(late.systemStatus, std::nullopt);

  // With the native side gone the error is of another type, which injection lets through to its
  // caller.
  fake.reset();
  EXPECT_THROW(loop.resultOf(inject()), MissingPluginException);
}

// Both calls would throw out of resultOf if the error were not swallowed: first a channel error,
// then a missing native side.
TEST_F(Injection, ReleaseSwallowsOnlyChannelFailures) {
  fake->fail("releaseRemoteInput", "input_failed");
  loop.resultOf(releaseRemoteInputBestEffort(bridge));
  fake.reset();
  loop.resultOf(releaseRemoteInputBestEffort(bridge));
}

// Checks two answers per row: what the phone is told, and whether input is taken now. They differ
// on purpose: offline, disconnected, closed channel, unavailable Mac and resuming all announce
// accepting while input is not available.
TEST(ControlAvailability, FirstMatchingConditionDecides) {
  // The fields not set here keep defaults that block nothing, which the first row confirms.
  ControlConditions ready;
  ready.accessibility = HostPermissionState::granted;
  ready.sessionConnected = true;
  ready.dataChannelReady = true;
  ready.systemAvailable = true;
  struct Case {
    const char* name;
    std::function<void(ControlConditions&)> change;
    RemoteControlAvailability announced;
    bool available;
  };
  const Case cases[] = {
      {"ready", [](ControlConditions&) {}, RemoteControlAvailability::accepting(), true},
      {"no accessibility while busy",
       [](ControlConditions& c) {
         // Two conditions hold at once here, and the missing permission must win over the busy
         // host.
         c.accessibility = HostPermissionState::unknown;
         c.busy = true;
       },
       RemoteControlAvailability::blockedForPermission(), false},
      {"busy", [](ControlConditions& c) { c.busy = true; }, RemoteControlAvailability::blockedByHostOperation(), false},
      {"opening", [](ControlConditions& c) { c.openingApplication = true; },
       RemoteControlAvailability::blockedByHostOperation(), false},
      {"stop pending", [](ControlConditions& c) { c.stopRequested = true; },
       RemoteControlAvailability::blockedByHostOperation(), false},
      {"offline", [](ControlConditions& c) { c.networkOnline = false; }, RemoteControlAvailability::accepting(), false},
      {"not connected", [](ControlConditions& c) { c.sessionConnected = false; },
       RemoteControlAvailability::accepting(), false},
      {"channel closed", [](ControlConditions& c) { c.dataChannelReady = false; },
       RemoteControlAvailability::accepting(), false},
      {"Mac unavailable", [](ControlConditions& c) { c.systemAvailable = false; },
       RemoteControlAvailability::accepting(), false},
      {"resuming", [](ControlConditions& c) { c.systemResuming = true; }, RemoteControlAvailability::accepting(),
       false},
  };
  for (const auto& c : cases) {
    // Each row changes a copy, so one row's condition doesn't carry over into the next.
    ControlConditions conditions = ready;
    c.change(conditions);
    EXPECT_EQ(controlAvailability(conditions), c.announced) << c.name;
    EXPECT_EQ(remoteControlAvailable(conditions), c.available) << c.name;
  }
  // The key is left out entirely when control is accepted, not written with an empty value.
  EXPECT_FALSE(controlAvailability(ready).toJson().contains("resumeAtMs"));
}

}  // namespace
}  // namespace orvane::host
