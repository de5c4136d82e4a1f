/*
 * Runs HostDashboard against a fake controller and checks what it shows and which operations its
 * controls start. A test writes the fake's fields, pumps the widget and then looks for keys, texts
 * and semantic labels, or compares the recorded calls. Fields written before show() are picked up
 * by that build, while change() notifies the screen that is already mounted and then pumps. The
 * table-driven tests set the fields their cases vary before each new show(), so one case does not
 * decide the next.
 */
#include "host/screens/host_dashboard.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "host/screens/fake/fake_dashboard_controller.h"
#include "host/screens/preferences_card.h"
#include "session/records/pairing_record.h"
#include "ui/testing/tester.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/progress.h"

namespace orvane::host {
namespace {

using session::PairingCredential;
using session::PairingPhase;
using testing::FakeDashboardController;
using ui::testing::byKey;
using ui::testing::bySemanticLabel;
using ui::testing::byText;
using ui::testing::byTextContaining;
using Change = std::function<void(HostControllerState&)>;

// Takes the phase in its wire form, such as "pending-confirmation", and goes through the same JSON
// parser as a real record. Both arguments are pasted in unescaped, so a quote or backslash in them
// would break the JSON.
PairingCredential credential(std::string_view phase, std::string_view peerName = "Pixel") {
  return PairingCredential::fromJson(parseJson(R"({"pairingId": "pair-1", "accessToken": "tok", "role": "host",
      "phase": ")" + std::string(phase) + R"(", "peerDeviceName": ")" + std::string(peerName) +
                                               R"(", "expiresAtMs": 9000})")
                                         .asMap());
}

// The pairing code ABCD-1234 is the text that PairingAreaShowsTheFirstMatch looks for on the card.
session::RoomTicket roomTicket() {
  return session::RoomTicket::fromJson(parseJson(R"({"sessionId": "sess-1", "roomId": "room-1",
      "pairingCode": "ABCD-1234", "webSocketUrl": "wss://signal.example.org/v1/rooms/room-1",
      "accessToken": "ticket-token", "expiresAtMs": 2000000, "webSocketAuth": "headers-v1"})")
                                           .asMap());
}

HostSource windowSource(std::optional<std::string> title) {
  ValueMap json = parseJson(R"({"id": "window:7", "kind": "window", "name": "Notes", "geometryVersion": 1,
      "scaleFactor": 2, "frame": {"left": 0, "top": 0, "width": 800, "height": 600}})")
                      .asMap();
  // Without a title the key is left out altogether, so the sharing card has to fall back to the
  // name "Notes".
  if (title) json.set("windowTitle", *title);
  return HostSource{protocol::RemoteSource::fromJson(json), std::nullopt};
}

// Initialised, the Mac available, both permissions granted.
HostControllerState readyState() {
  HostControllerState state;
  state.initialized = true;
  state.systemStatus = HostSystemStatus::availableNow();
  // Screen recording comes first and accessibility second;
  // PermissionRowsOfferTheRequestAndStackOnNarrowCards relies on this order too.
  state.permissions = {HostPermissionState::granted, HostPermissionState::granted};
  return state;
}

// An initialised controller with nothing to report: Mac available,
// permissions granted, online.
class DashboardTest : public ::testing::Test {
 protected:
  // Tests that assign a whole new state to fields replace this launch-at-login setting as well.
  DashboardTest() {
    fake->fields = readyState();
    fake->fields.launchAtLoginState = HostLaunchAtLoginState::disabled;
  }
  // Makes a new widget around the same fake. Called again, it shows the fields as they are then,
  // without a notification.
  void show() { tester.pumpWidget(ui::make<HostDashboard>(fake)); }
  // The update notifies the mounted screen, and the pump lets it rebuild before the test looks at
  // it.
  void change(const Change& change) {
    fake->update(change);
    tester.pump();
  }
  // Returns the first of the known texts found under the switch. An empty result means that none
  // of these five is there, not that the switch has no subtitle at all.
  std::string subtitleOfSwitch() {
    for (const char* text : {"Turning on…", "Paused", "Waiting for your phone", "Connected", "Reconnecting…"}) {
      if (tester.exists(ui::testing::descendantOf(byKey("remote-access-switch"), byText(text)))) return text;
    }
    return "";
  }

  // Declared before tester, which is constructed from it. Members are destroyed in reverse order,
  // so the loop outlives the tester.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::shared_ptr<FakeDashboardController> fake = std::make_shared<FakeDashboardController>();
};

// Looks for one element of the preferences card and one of the permissions card, as both have to
// wait for the initialisation.
TEST_F(DashboardTest, OnlyAProgressIndicatorUntilTheControllerIsInitialised) {
  fake->fields.initialized = false;
  show();
  EXPECT_TRUE(tester.exists(ui::testing::byType<ui::ProgressIndicator>()));
  EXPECT_FALSE(tester.exists(byKey("remote-access-switch")));
  EXPECT_FALSE(tester.exists(byText("Permissions")));

  // The flag flips through a notification rather than a new show(), which also proves that the
  // mounted screen listens to the controller.
  change([](auto& s) { s.initialized = true; });
  EXPECT_FALSE(tester.exists(ui::testing::byType<ui::ProgressIndicator>()));
  EXPECT_TRUE(tester.exists(byKey("remote-access-switch")));
  EXPECT_TRUE(tester.exists(byText("Permissions")));
}

// Texts are compared whole: a case can expect the long offline sentence and still require that
// "This computer is offline." is absent, though the long one begins with it.
struct BannerCase {
  const char* name;
  Change change;
  std::vector<std::string> shown;
  std::vector<std::string> hidden;
};

// Each case starts from a ready state, applies its change and checks which texts are there and
// which are not. Cases that set two conditions at once settle which of them wins.
TEST_F(DashboardTest, CardsAndBannersFollowTheStateAndTheirPriority) {
  const std::string offlineEnabled =
      "This computer is offline. Remote access will resume automatically when the network returns.";
  const std::vector<BannerCase> cases{
      {"nothing to report", [](auto&) {}, {}, {"Computer is locked", "This computer is offline.", offlineEnabled}},
      {"notice while available", [](auto& s) { s.notice = "Sharing stopped."; }, {"Sharing stopped."},
       {"Computer is locked"}},
      {"locked Mac hides the notice",
       [](auto& s) {
         s.notice = "Sharing stopped.";
         s.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked);
       },
       {"Computer is locked", "Remote access resumes when it is unlocked."}, {"Sharing stopped."}},
      {"resuming Mac hides the notice",
       [](auto& s) {
         s.notice = "Sharing stopped.";
         // The fake's safety title is fixed, so "Computer is locked" proves here that the safety
         // tile is up, not that the screen is locked.
         s.systemResuming = true;
       },
       {"Computer is locked"}, {"Sharing stopped."}},
      {"offline with remote access", [](auto& s) {
         s.networkOnline = false;
         s.remoteAccessEnabled = true;
       },
       {offlineEnabled, "Check again"}, {"This computer is offline."}},
      {"offline without remote access", [](auto& s) { s.networkOnline = false; }, {"This computer is offline."},
       {offlineEnabled}},
      {"source notice", [](auto& s) { s.sourceUnavailableNotice = "The window closed."; }, {"The window closed."}, {}},
      {"error", [](auto& s) { s.error = "Something failed."; }, {"Something failed.", "Dismiss"},
       {"Try again", "Trying…"}},
      {"secure storage error", [](auto& s) {
         s.error = "Keychain timed out.";
         s.secureStorageUnavailable = true;
       },
       {"Keychain timed out.", "Try again"}, {"Trying…"}},
      {"secure storage error while busy", [](auto& s) {
         s.error = "Keychain timed out.";
         s.secureStorageUnavailable = true;
         // Busy swaps "Try again" for "Trying…"; the case before it differs in this flag alone.
         s.busy = true;
       },
       {"Trying…"}, {"Try again"}},
      {"stalled video beats poor quality", [](auto& s) {
         // Either value alone would give a warning, so setting both checks the order of the tests
         // in connectionWarning.
         s.diagnostics.videoFlow = session::VideoFlowState::stalled;
         s.diagnostics.quality = session::ConnectionQuality::poor;
       },
       {"The shared video stopped updating. Restart the connection if it does not recover.", "Restart connection"},
       {"The connection is unstable. Your phone may see delayed video or controls."}},
      {"poor quality", [](auto& s) { s.diagnostics.quality = session::ConnectionQuality::poor; },
       {"The connection is unstable. Your phone may see delayed video or controls."}, {}},
      {"degraded quality", [](auto& s) { s.diagnostics.quality = session::ConnectionQuality::degraded; },
       {"Connection quality is reduced. Remote controls may feel delayed."}, {}},
      {"good quality", [](auto& s) { s.diagnostics.quality = session::ConnectionQuality::good; }, {},
       {"Restart connection"}},
      {"no connection banner while offline", [](auto& s) {
         s.networkOnline = false;
         // Poor quality would raise the connection banner if the computer were online, so the
         // missing restart button shows that being offline takes precedence.
         s.diagnostics.quality = session::ConnectionQuality::poor;
       },
       {"This computer is offline."}, {"Restart connection"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a blank state, because a change sets flags that no later case takes
    // back.
    fake->fields = {};
    fake->fields.initialized = true;
    fake->fields.systemStatus = HostSystemStatus::availableNow();
    fake->fields.permissions = {HostPermissionState::granted, HostPermissionState::granted};
    // Applied to the fields directly, before the screen is shown, so no notification is needed.
    c.change(fake->fields);
    show();
    for (const auto& text : c.shown) EXPECT_TRUE(tester.exists(byText(text))) << text;
    for (const auto& text : c.hidden) EXPECT_FALSE(tester.exists(byText(text))) << text;
  }
}

// Shows three banners at once and taps their buttons in turn. The fake leaves its state alone, so
// a banner stays after its button is tapped and one show() serves all four taps.
TEST_F(DashboardTest, BannerButtonsReachTheController) {
  fake->fields.notice = "Sharing stopped.";
  fake->fields.networkOnline = false;
  fake->fields.error = "Keychain timed out.";
  fake->fields.secureStorageUnavailable = true;
  show();
  // Two banners carry a "Dismiss" button, so the search is limited to the banner with this key.
  tester.tap(ui::testing::descendantOf(byKey("notice-banner"), byText("Dismiss")));
  tester.tap(byText("Check again"));
  tester.tap(byText("Try again"));
  tester.tap(ui::testing::descendantOf(byKey("error-banner"), byText("Dismiss")));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"clearNotice", "refreshNetworkPath", "retrySecureStorage",
                                                    "clearError"}));
}

// Poor quality keeps the banner up in each case, so what varies is whether its button can be
// pressed.
TEST_F(DashboardTest, RestartConnectionNeedsAConfirmedPairingAndNoBusyOperation) {
  struct Case {
    std::optional<std::string_view> pairingPhase;
    bool busy;
    bool enabled;
  };
  // Each disabled case breaks one condition: the second is confirmed but busy, the third is idle
  // but has no pairing.
  for (const auto& c : std::vector<Case>{{"confirmed", false, true},
                                          {"confirmed", true, false},
                                          {std::nullopt, false, false}}) {
    SCOPED_TRACE(std::string(c.pairingPhase.value_or("none")) + (c.busy ? " busy" : ""));
    fake->fields.diagnostics.quality = session::ConnectionQuality::poor;
    fake->fields.busy = c.busy;
    // Without the reset, the confirmed pairing of the second case would remain and enable the
    // button in the third.
    fake->fields.pairing.reset();
    if (c.pairingPhase) fake->fields.pairing = credential(*c.pairingPhase);
    show();
    EXPECT_EQ(tester.isEnabled(byText("Restart connection")), c.enabled);
  }
  // The last case left the screen idle with poor quality and no pairing, so adding the confirmed
  // pairing is enough to enable the button.
  change([](auto& s) { s.pairing = credential("confirmed"); });
  tester.tap(byText("Restart connection"));
  EXPECT_EQ(fake->calls.back(), "restartRemoteAccess");
}

// The first case has a window title and the hot key, the second falls back to the source name and
// the menu hint, and the third selects a source without capturing it, which gives no card.
TEST_F(DashboardTest, SharingCardNamesTheSourceAndTheWayToStop) {
  struct Case {
    bool capturing;
    std::optional<std::string> title;
    bool hotKey;
    std::optional<std::string> heading;
    std::string subtitle;
  };
  const std::vector<Case> cases{
      {true, "Budget.numbers", true, "Sharing Budget.numbers", "Emergency stop: Control\u2013Alt\u2013Super\u2013Esc"},
      {true, std::nullopt, false, "Sharing Notes", "Stop sharing from the status bar menu."},
      {false, "Budget.numbers", true, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heading.value_or("no card"));
    fake->capturing = c.capturing;
    fake->fields.selectedSource = windowSource(c.title);
    fake->fields.emergencyHotKeyAvailable = c.hotKey;
    show();
    EXPECT_EQ(tester.exists(byKey("sharing-card")), c.heading.has_value());
    // Without a card there is no heading or subtitle to look for.
    if (!c.heading) continue;
    EXPECT_TRUE(tester.exists(byText(*c.heading)));
    EXPECT_TRUE(tester.exists(byText(c.subtitle)));
  }
}

// Covers which row offers a request, which operation the request starts, and how the two rows are
// placed at two window widths.
TEST_F(DashboardTest, PermissionRowsOfferTheRequestAndStackOnNarrowCards) {
  fake->fields.permissions = {HostPermissionState::denied, HostPermissionState::granted};
  show();
  EXPECT_TRUE(tester.exists(bySemanticLabel("Allow Screen Capture")));
  EXPECT_FALSE(tester.exists(bySemanticLabel("Allow Remote Control")));
  EXPECT_TRUE(tester.exists(bySemanticLabel("Allowed")));
  tester.tap(bySemanticLabel("Allow Screen Capture"));
  EXPECT_EQ(fake->calls.back(), "requestScreenRecording");

  const auto screenRow = byKey("permission-row:Screen Capture");
  const auto controlRow = byKey("permission-row:Remote Control");
  tester.setWindowWidth(900);
  tester.pump();
  // Side by side: the second row starts at the right edge of the first or beyond, with one unit of
  // tolerance. A first row at 0 with a width of 300 needs the second to start past 299.
  EXPECT_GT(tester.rectOf(controlRow).left, tester.rectOf(screenRow).left + tester.rectOf(screenRow).width - 1);
  tester.setWindowWidth(560);
  tester.pump();
  // Stacked: both rows share the same left edge, and the second begins at or below the bottom of
  // the first.
  EXPECT_DOUBLE_EQ(tester.rectOf(controlRow).left, tester.rectOf(screenRow).left);
  EXPECT_GE(tester.rectOf(controlRow).top, tester.rectOf(screenRow).top + tester.rectOf(screenRow).height);

  // An unknown permission has to offer the request just as a denied one does.
  change([](auto& s) { s.permissions.accessibility = HostPermissionState::unknown; });
  tester.tap(bySemanticLabel("Allow Remote Control"));
  EXPECT_EQ(fake->calls.back(), "requestAccessibility");
}

// The change is applied to a fresh ready state, and enabled is what the switch must then report.
struct SwitchCase {
  const char* name;
  Change change;
  bool enabled;
};

// Turning on needs an idle controller, a usable system and available secure storage, and once a
// phone is paired also the screen recording permission. Turning off is held to none of the
// conditions tried here.
TEST_F(DashboardTest, RemoteAccessSwitchEnableRule) {
  const std::vector<SwitchCase> cases{
      {"idle", [](auto&) {}, true},
      {"busy", [](auto& s) { s.busy = true; }, false},
      {"locked", [](auto& s) { s.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked); },
       false},
      {"resuming", [](auto& s) { s.systemResuming = true; }, false},
      {"keychain unavailable", [](auto& s) { s.secureStorageUnavailable = true; }, false},
      {"paired without Screen Recording", [](auto& s) {
         // The next case lacks the same permission but has no pairing and stays enabled, so it is
         // the two together that block the switch.
         s.pairing = credential("confirmed");
         s.permissions.screenRecording = HostPermissionState::denied;
       },
       false},
      {"unpaired without Screen Recording",
       [](auto& s) { s.permissions.screenRecording = HostPermissionState::denied; }, true},
      {"on while locked can be turned off", [](auto& s) {
         // Busy and locked each disable the switch while remote access is off. With it on they
         // must not, or the user could not stop it.
         s.remoteAccessEnabled = true;
         s.busy = true;
         s.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostControllerState state = readyState();
    c.change(state);
    fake->fields = state;
    show();
    EXPECT_EQ(tester.isEnabled(byKey("remote-access-switch")), c.enabled);
  }
}

// An empty subtitle stands for none of the texts that subtitleOfSwitch knows.
struct SubtitleCase {
  const char* name;
  Change change;
  bool capturing;
  std::string subtitle;
};

// Several cases combine a condition with a session phase that has a text of its own, so the result
// shows which one is tested first.
TEST_F(DashboardTest, RemoteAccessSubtitleFirstMatchWins) {
  using session::SessionPhase;
  // Builds the change for the cases that differ in the session phase alone, with remote access on.
  auto on = [](SessionPhase phase) {
    return [phase](HostControllerState& s) {
      s.remoteAccessEnabled = true;
      s.sessionStatus.phase = phase;
    };
  };
  const std::vector<SubtitleCase> cases{
      {"off", [](auto& s) { s.sessionStatus.phase = SessionPhase::waitingForPeer; }, false, ""},
      {"on while locked", [](auto& s) {
         s.remoteAccessEnabled = true;
         // Connected has its own subtitle, so "Paused" proves that the locked system is considered
         // first.
         s.sessionStatus.phase = SessionPhase::connected;
         s.systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked);
       },
       false, "Paused"},
      {"on while resuming", [](auto& s) {
         s.remoteAccessEnabled = true;
         s.systemResuming = true;
       },
       false, "Paused"},
      {"offline", [](auto& s) {
         s.remoteAccessEnabled = true;
         // Waiting for the peer would read "Waiting for your phone", yet while offline none of the
         // known texts may appear. The missing permission in the next case has the same effect.
         s.networkOnline = false;
         s.sessionStatus.phase = SessionPhase::waitingForPeer;
       },
       false, ""},
      {"no Screen Recording", [](auto& s) {
         s.remoteAccessEnabled = true;
         s.permissions.screenRecording = HostPermissionState::denied;
         s.sessionStatus.phase = SessionPhase::waitingForPeer;
       },
       false, ""},
      {"waiting", on(SessionPhase::waitingForPeer), false, "Waiting for your phone"},
      {"connected", on(SessionPhase::connected), false, "Connected"},
      {"connected and sharing", on(SessionPhase::connected), true, ""},
      {"reconnecting", on(SessionPhase::reconnecting), false, "Reconnecting…"},
      {"negotiating", on(SessionPhase::negotiating), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostControllerState state = readyState();
    c.change(state);
    fake->fields = state;
    // Capturing is not part of HostControllerState, so it is set apart from the fields. It is what
    // separates "Connected" from the connected case without a known subtitle.
    fake->capturing = c.capturing;
    show();
    EXPECT_EQ(subtitleOfSwitch(), c.subtitle);
  }
}

// The fake never switches remoteAccessEnabled on, so "Turning on…" and the disabled switch have to
// come from the screen's own record of the pending start.
TEST_F(DashboardTest, TurningOnShowsTurningOnUntilTheStartEnds) {
  fake->holdStart = true;
  show();
  tester.toggle(byKey("remote-access-switch"));
  EXPECT_EQ(fake->calls, std::vector<std::string>{"startHosting"});
  EXPECT_EQ(subtitleOfSwitch(), "Turning on…");
  EXPECT_FALSE(tester.isEnabled(byKey("remote-access-switch")));

  // Completing the future is not enough by itself; the pump lets the waiting code run and the
  // screen rebuild.
  fake->start->complete();
  tester.pump();
  // Remote access is still off in the fake's state, so once the start ends the switch goes back to
  // having no known subtitle.
  EXPECT_EQ(subtitleOfSwitch(), "");
  EXPECT_TRUE(tester.isEnabled(byKey("remote-access-switch")));
  EXPECT_EQ(fake->calls, std::vector<std::string>{"startHosting"});
}

// The error has to reach the caller of the loop and must not leave the switch stuck in its pending
// look.
TEST_F(DashboardTest, AFailedStartClearsTurningOnAndIsPassedOn) {
  fake->holdStart = true;
  show();
  tester.toggle(byKey("remote-access-switch"));
  fake->start->completeError(std::make_exception_ptr(StateError("no room")));
  // The first pump runs the failed continuation and throws its error; the second one brings the
  // screen up to date for the checks below.
  EXPECT_THROW(tester.pump(), StateError);
  tester.pump();
  EXPECT_EQ(subtitleOfSwitch(), "");
  EXPECT_TRUE(tester.isEnabled(byKey("remote-access-switch")));
}

// The pending start outlives the screen that began it. Its completion must neither throw nor call
// another operation.
TEST_F(DashboardTest, ScreenRemovedDuringAStartTouchesNothing) {
  fake->holdStart = true;
  show();
  tester.toggle(byKey("remote-access-switch"));
  // Replaces the dashboard while the start is still held, so the completion finds no mounted
  // switch.
  tester.pumpWidget(ui::empty());
  fake->start->complete();
  tester.pump();
  EXPECT_EQ(fake->calls, std::vector<std::string>{"startHosting"});
}

// With remote access already on, the same toggle has to stop it instead of starting it.
TEST_F(DashboardTest, TurningOffStopsFromThisMac) {
  fake->fields.remoteAccessEnabled = true;
  show();
  tester.toggle(byKey("remote-access-switch"));
  EXPECT_EQ(fake->calls, std::vector<std::string>{"stopRemoteAccessFromThisMac"});
}

// The ticket is a flag of its own because the controller hands it out separately from its state.
struct PairingCase {
  const char* name;
  bool ticket;
  Change change;
  std::vector<std::string> shown;
};

// With a ticket, the pending pairing and its phase choose the card. Without one, a saved pairing
// shows while remote access is off and nothing shows while it is on.
TEST_F(DashboardTest, PairingAreaShowsTheFirstMatch) {
  const std::vector<PairingCase> cases{
      {"waiting for the phone", true, [](auto& s) { s.pendingPairing = credential("waiting-for-phone"); },
       {"ABCD-1234", "Scan or enter this code on your phone"}},
      {"waiting for confirmation with a safety code", true, [](auto& s) {
         s.pendingPairing = credential("pending-confirmation");
         // With a safety code the card asks to compare the codes; the next case leaves it out and
         // gets the shorter warning instead.
         s.pairingSafetyCode = "1A2B-3C4D-5E6F-7A8B";
       },
       {"Approve Pixel?", "Confirm this code matches the one on your phone.", "1A2B-3C4D-5E6F-7A8B",
        "Reject the request if either code is different.", "Approve phone", "Reject"}},
      {"waiting for confirmation without a code", true,
       [](auto& s) { s.pendingPairing = credential("pending-confirmation"); },
       {"Only approve the phone you just paired.", "Approve phone"}},
      {"a room without any pairing", true, [](auto&) {},
       {"Pairing unavailable", "Stop remote access, then start again to get a new code."}},
      {"a room with a confirmed pairing", true, [](auto& s) { s.pairing = credential("confirmed"); }, {}},
      {"no room, off, paired", false, [](auto& s) { s.pairing = credential("confirmed"); },
       {"Pixel", "Paired phone", "Forget"}},
      {"no room, on, paired", false, [](auto& s) {
         // Same pairing as in the case before, but with remote access on, which hides the saved
         // phone.
         s.pairing = credential("confirmed");
         s.remoteAccessEnabled = true;
       },
       {}},
  };
  // Texts that tell the possible cards apart. One that a case does not list under shown must be
  // absent, so a case with an empty list requires all five to be missing.
  const std::vector<std::string> everything{"ABCD-1234", "Approve phone", "Only approve the phone you just paired.",
                                            "Pairing unavailable", "Paired phone"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostControllerState state = readyState();
    c.change(state);
    fake->fields = state;
    fake->ticket.reset();
    if (c.ticket) fake->ticket = roomTicket();
    // Set in each case, even without a ticket, so a missing code card cannot be put down to a
    // missing link.
    fake->uri = "pellidor://pair?code=ABCD-1234";
    show();
    for (const auto& text : c.shown) EXPECT_TRUE(tester.exists(byText(text))) << text;
    for (const auto& text : everything) {
      if (std::find(c.shown.begin(), c.shown.end(), text) == c.shown.end()) {
        EXPECT_FALSE(tester.exists(byText(text))) << text;
      }
    }
  }
}

// Checks the buttons of the request first, then the one of the saved phone, each both while busy
// and while idle.
TEST_F(DashboardTest, PairingButtonsWaitForTheBusyOperation) {
  fake->ticket = roomTicket();
  fake->fields.pendingPairing = credential("pending-confirmation");
  fake->fields.busy = true;
  show();
  EXPECT_FALSE(tester.isEnabled(byText("Approve phone")));
  EXPECT_FALSE(tester.isEnabled(byText("Reject")));
  change([](auto& s) { s.busy = false; });
  // Approving changes nothing in the fake, so the request is still on screen and Reject can be
  // tapped right after it.
  tester.tap(byText("Approve phone"));
  tester.tap(byText("Reject"));

  // The ticket lies outside the state, so it is cleared first; the change() that follows triggers
  // the rebuild that reads it. In the other order the screen would still show the room.
  fake->ticket.reset();
  change([](auto& s) {
    s.pendingPairing.reset();
    s.pairing = credential("confirmed");
  });
  tester.tap(byText("Forget"));
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"confirmPendingPairing", "rejectPendingPairing",
                                                    "forgetPairedClient"}));
  change([](auto& s) { s.busy = true; });
  EXPECT_FALSE(tester.isEnabled(byText("Forget")));
}

// No call means that the tile is disabled and the toggle is not tried.
struct LaunchCase {
  HostLaunchAtLoginState state;
  bool updating;
  std::string subtitle;
  bool enabled;
  std::optional<std::string> call;
};

// Each state decides the subtitle, whether the tile can be toggled and which operation a toggle
// starts. A state of notFound behaves like disabled, and requiresApproval opens the settings
// instead of changing the value.
TEST_F(DashboardTest, LaunchAtLoginTile) {
  using S = HostLaunchAtLoginState;
  const std::vector<LaunchCase> cases{
      {S::disabled, false, "", true, "setLaunchAtLogin(true)"},
      {S::enabled, false, "", true, "setLaunchAtLogin(false)"},
      {S::enabled, true, "Updating…", false, std::nullopt},
      {S::unavailable, false, "Unavailable", false, std::nullopt},
      {S::notFound, false, "", true, "setLaunchAtLogin(true)"},
      {S::requiresApproval, false, "Approval required", true, "openLoginItemsSettings"},
      {S::requiresApproval, true, "Approval required", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(toWire(c.state)) + (c.updating ? " updating" : ""));
    // The whole list is compared below, so calls of the previous case have to go.
    fake->calls.clear();
    fake->fields.launchAtLoginState = c.state;
    fake->fields.launchAtLoginUpdating = c.updating;
    show();
    const auto tile = byKey("launch-at-login-switch");
    for (const char* text : {"Updating…", "Unavailable", "Approval required"}) {
      // Checks all three texts each time: the expected one must be there and the others not.
      // "Approval required" stays even during an update, where "Updating…" would otherwise stand.
      EXPECT_EQ(tester.exists(ui::testing::descendantOf(tile, byText(text))), c.subtitle == text) << text;
    }
    EXPECT_EQ(tester.isEnabled(tile), c.enabled);
    // The review button depends on the state alone, so it is there during an update too.
    EXPECT_EQ(tester.exists(byText("Review Startup Applications")), c.state == S::requiresApproval);
    if (c.call) {
      tester.toggle(tile);
      EXPECT_EQ(fake->calls, std::vector<std::string>{*c.call});
    }
  }
  // The last case left the state waiting for approval with an update running. The tile is disabled
  // then, but the review button must still work; that case made no call, so the one recorded here
  // comes from this tap.
  tester.tap(byText("Review Startup Applications"));
  EXPECT_EQ(fake->calls.back(), "openLoginItemsSettings");
}

}  // namespace
}  // namespace orvane::host
