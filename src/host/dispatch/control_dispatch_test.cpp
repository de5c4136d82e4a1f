/*
 * Runs dispatchControl against a fake host through a table of cases, each checked for its
 * acknowledgement and for the exact host operations it caused. A case first adjusts a fresh
 * FakeHost whose defaults let input through, and then dispatches one message on a fake loop. The
 * fake answers queries from plain fields and writes operations to a log, so the order of checks
 * shows in two ways: which reason wins when several conditions fail, and which operations were
 * never reached.
 */
#include "host/dispatch/control_dispatch.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"

namespace orvane::host {
namespace {

using protocol::ControlAckDisposition;
using protocol::ControlMessage;
using protocol::ControlType;
using protocol::RemoteSource;
using protocol::RemoteSourceKind;

// The default geometry version matches the default in message(), so input passes the geometry
// check unless a case sets another version.
RemoteSource source(std::string id, RemoteSourceKind kind, std::int64_t geometryVersion = 2) {
  RemoteSource::Fields fields;
  fields.id = std::move(id);
  fields.kind = kind;
  fields.name = "Source";
  fields.frame = {0, 0, 100, 100};
  fields.geometryVersion = geometryVersion;
  return RemoteSource(fields);
}

// The controller's side, as plain state the cases change.
struct FakeHost : ControlDispatchHost {
  // The defaults describe a host on which a key down succeeds, so a case states only what differs
  // from that.
  bool current = true;
  bool accepted = true;
  bool available = true;
  bool controlAvailable = true;
  bool screenRecording = true;
  bool session = true;
  // One window and one display, so that the thumbnail cases can tell a listed window from a listed
  // source that is no window.
  std::vector<HostSource> sourceList{{source("window:1", RemoteSourceKind::window), HostSourceIdentity{1, "a", 1}},
                                     {source("display:1", RemoteSourceKind::display), std::nullopt}};
  std::optional<RemoteSource> selected = source("window:1", RemoteSourceKind::window);
  bool capturing = true;
  bool selectionSucceeds = true;
  // Empty means that the application was opened; a text is the reason the dispatcher must pass on
  // unchanged.
  std::optional<std::string> openReason;
  // Left at its default it carries no reason, which the dispatcher takes as a successful
  // injection.
  InjectionOutcome injection;
  bool sessionEndsDuringInjection = false;
  // Operations are recorded in call order, while the queries and the sequence gate leave no trace.
  // An expected empty log therefore proves that the message was settled by checks alone.
  std::vector<std::string> log;

  bool sessionCurrent() const override { return current; }
  bool acceptSequence(const ControlMessage&) override { return accepted; }
  bool systemUsable() const override { return available; }
  bool remoteControlAvailable() const override { return controlAvailable; }
  bool screenRecordingGranted() const override { return screenRecording; }
  bool hasSession() const override { return session; }
  std::vector<HostSource> sources() const override { return sourceList; }
  std::optional<RemoteSource> selectedSource() const override { return selected; }
  bool captureActive() const override { return capturing; }
  Future<void> refreshSources() override {
    log.push_back("refresh");
    return makeReadyFuture();
  }
  void sendWindowThumbnails(std::vector<HostSource> windows) override {
    // Only the number of windows is logged, which is enough to show that ids without a listed
    // window were filtered out.
    log.push_back("thumbnails " + std::to_string(windows.size()));
  }
  Future<void> selectSource(HostSource chosen) override {
    log.push_back("select " + chosen.source.id());
    // Failure is shown the way the dispatcher detects it, by the selection being gone afterwards.
    // Success leaves the selection as it was instead of adopting the chosen source, so a passing
    // select case has to ask for window:1, the default selection.
    if (!selectionSucceeds) selected.reset();
    return makeReadyFuture();
  }
  Future<std::optional<std::string>> openApplication(std::string bundleId) override {
    log.push_back("open " + bundleId);
    return makeReadyFuture(openReason);
  }
  Future<InjectionOutcome> inject(const ControlMessage&, std::string sourceId) override {
    log.push_back("inject " + sourceId);
    // Changed inside the call, so the session is current at the checks before the injection and
    // has ended at the check after it.
    if (sessionEndsDuringInjection) current = false;
    return makeReadyFuture(injection);
  }
  Future<void> applySystemStatus(HostSystemStatus) override {
    log.push_back("status");
    return makeReadyFuture();
  }
  Future<void> releaseRemoteInput() override {
    log.push_back("release");
    return makeReadyFuture();
  }
  void showError(std::string text) override { log.push_back("error " + text); }
};

// The sequence is 9 in all cases, and the loop at the end expects the same number back in the
// acknowledgement.
ControlMessage message(ControlType type, ValueMap payload = {}, std::int64_t geometryVersion = 2) {
  return ControlMessage(9, geometryVersion, type, std::move(payload));
}

// The usual input message: a key down is no release, so unlike a key up it is stopped while remote
// control is unavailable.
ControlMessage keyDown() { return message(ControlType::keyDown, ValueMap{{"keyCode", Value(1)}}); }

// Makes every entry a text value; the case with an entry that is not a text builds its list by
// hand.
ValueList ids(std::initializer_list<const char*> names) {
  ValueList list;
  for (const char* name : names) list.emplace_back(name);
  return list;
}

// Where a case makes two checks fail at once, the expected reason fixes their order; elsewhere a
// single deviation from the defaults, or none, decides the outcome.
TEST(ControlDispatch, ChecksInOrderWithEveryAcknowledgementReason) {
  using Arrange = std::function<void(FakeHost&)>;
  // log is the full expected list of operations, not a subset, and reason is empty exactly where
  // the message is expected to be applied.
  struct Case {
    const char* name;
    Arrange arrange;
    ControlMessage message;
    ControlAckDisposition disposition;
    std::optional<std::string> reason;
    std::vector<std::string> log;
  };
  const Arrange nothing = [](FakeHost&) {};
  const ValueMap app{{"bundleId", Value("org.example.notes")}};
  const Case cases[] = {
      {"stale session before the gate",
       [](FakeHost& h) {
         // Both the session and the sequence gate refuse here. Expecting remote-control-paused
         // instead of duplicate proves that the session is checked first.
         h.current = false;
         h.accepted = false;
       },
       keyDown(), ControlAckDisposition::rejected, "remote-control-paused", {}},
      {"duplicate before the Mac's state",
       [](FakeHost& h) {
         // The gate and the system state both refuse; ignored with duplicate proves that the gate
         // comes before the system check.
         h.accepted = false;
         h.available = false;
       },
       keyDown(), ControlAckDisposition::ignored, "duplicate", {}},
      {"Mac unavailable", [](FakeHost& h) { h.available = false; }, message(ControlType::setInputMode),
       ControlAckDisposition::rejected, "system-unavailable", {}},
      {"input mode without a source", [](FakeHost& h) { h.selected.reset(); }, message(ControlType::setInputMode),
       ControlAckDisposition::applied, std::nullopt, {}},
      {"viewport", nothing, message(ControlType::viewport), ControlAckDisposition::applied, std::nullopt, {}},
      {"open without bundle id", nothing, message(ControlType::openApplication, ValueMap{{"bundleId", Value("")}}),
       ControlAckDisposition::rejected, "application-unavailable", {}},
      {"open while control unavailable", [](FakeHost& h) { h.controlAvailable = false; },
       message(ControlType::openApplication, app), ControlAckDisposition::rejected, "remote-control-paused", {}},
      {"open without Screen Recording", [](FakeHost& h) { h.screenRecording = false; },
       message(ControlType::openApplication, app), ControlAckDisposition::rejected, "remote-control-paused", {}},
      {"open refused by the launcher", [](FakeHost& h) { h.openReason = "application-open-failed"; },
       message(ControlType::openApplication, app), ControlAckDisposition::rejected, "application-open-failed",
       {"open org.example.notes"}},
      {"open", nothing, message(ControlType::openApplication, app), ControlAckDisposition::applied, std::nullopt,
       {"open org.example.notes"}},
      {"list without thumbnails", nothing, message(ControlType::requestSourceList), ControlAckDisposition::applied,
       std::nullopt, {"refresh"}},
      {"nine thumbnails", nothing,
       message(ControlType::requestSourceList,
               ValueMap{{"thumbnailSourceIds", Value(ids({"1", "2", "3", "4", "5", "6", "7", "8", "9"}))}}),
       ControlAckDisposition::rejected, "invalid-thumbnail-request", {}},
      {"empty thumbnail list", nothing,
       message(ControlType::requestSourceList, ValueMap{{"thumbnailSourceIds", Value(ValueList{})}}),
       ControlAckDisposition::rejected, "invalid-thumbnail-request", {}},
      {"thumbnail id not a text", nothing,
       message(ControlType::requestSourceList, ValueMap{{"thumbnailSourceIds", Value(ValueList{Value(1)})}}),
       ControlAckDisposition::rejected, "invalid-thumbnail-request", {}},
      {"thumbnails of displays only", nothing,
       message(ControlType::requestSourceList, ValueMap{{"thumbnailSourceIds", Value(ids({"display:1"}))}}),
       ControlAckDisposition::rejected, "source-unavailable", {}},
      {"thumbnails without a session", [](FakeHost& h) { h.session = false; },
       message(ControlType::requestSourceList, ValueMap{{"thumbnailSourceIds", Value(ids({"window:1"}))}}),
       ControlAckDisposition::rejected, "source-unavailable", {}},
      {"thumbnails", nothing,
       message(ControlType::requestSourceList,
               ValueMap{{"thumbnailSourceIds", Value(ids({"window:1", "window:9"}))}}),
       ControlAckDisposition::applied, std::nullopt, {"thumbnails 1"}},
      {"select a non-text id", nothing, message(ControlType::selectSource, ValueMap{{"sourceId", Value(3)}}),
       ControlAckDisposition::rejected, "invalid-source", {}},
      {"select an unknown id", nothing,
       message(ControlType::selectSource, ValueMap{{"sourceId", Value("window:5")}}),
       ControlAckDisposition::rejected, "source-unavailable", {}},
      {"select that does not capture", [](FakeHost& h) { h.selectionSucceeds = false; },
       message(ControlType::selectSource, ValueMap{{"sourceId", Value("window:1")}}),
       ControlAckDisposition::rejected, "capture-failed", {"select window:1"}},
      {"select", nothing, message(ControlType::selectSource, ValueMap{{"sourceId", Value("window:1")}}),
       ControlAckDisposition::applied, std::nullopt, {"select window:1"}},
      {"key down while control unavailable", [](FakeHost& h) { h.controlAvailable = false; }, keyDown(),
       ControlAckDisposition::rejected, "remote-control-paused", {}},
      {"key up while control unavailable", [](FakeHost& h) { h.controlAvailable = false; },
       message(ControlType::keyUp, ValueMap{{"keyCode", Value(1)}}), ControlAckDisposition::applied, std::nullopt,
       {"inject window:1"}},
      {"no source", [](FakeHost& h) { h.selected.reset(); }, keyDown(), ControlAckDisposition::rejected, "no-source",
       {}},
      {"old geometry", nothing, message(ControlType::keyDown, ValueMap{{"keyCode", Value(1)}}, 1),
       ControlAckDisposition::rejected, "geometry-changed", {"refresh"}},
      {"native geometry change",
       [](FakeHost& h) { h.injection = InjectionOutcome{"geometry-changed", true, std::nullopt, std::nullopt}; },
       keyDown(), ControlAckDisposition::rejected, "geometry-changed", {"inject window:1", "refresh"}},
      {"native system unavailable",
       [](FakeHost& h) {
         // The outcome carries a system status but asks for no refresh, so the log must show the
         // status being applied and no refresh after the injection.
         h.injection = InjectionOutcome{"system-unavailable", false,
                                        HostSystemStatus::unavailable(HostSystemBlockReason::screenLocked), std::nullopt};
       },
       keyDown(), ControlAckDisposition::rejected, "system-unavailable", {"inject window:1", "status"}},
      {"native input failure",
       [](FakeHost& h) { h.injection = InjectionOutcome{"input-failed", false, std::nullopt, "Remote input failed."}; },
       keyDown(), ControlAckDisposition::rejected, "input-failed", {"inject window:1", "error Remote input failed."}},
      {"session ended during the injection", [](FakeHost& h) { h.sessionEndsDuringInjection = true; }, keyDown(),
       ControlAckDisposition::rejected, "remote-control-paused", {"inject window:1", "release"}},
      {"input", nothing, keyDown(), ControlAckDisposition::applied, std::nullopt, {"inject window:1"}},
  };
  // Each case gets its own loop and host, since cases change the host, for example by ending the
  // session or clearing the selection, and this must not carry over to the next.
  for (const auto& c : cases) {
    FakeLoop loop;
    auto host = std::make_shared<FakeHost>();
    c.arrange(*host);
    // The fake's futures are ready at once, so running the loop for this result takes the dispatch
    // through to its acknowledgement, and the log is complete when it is compared.
    auto ack = loop.resultOf(dispatchControl(host, c.message));
    // EXPECT lets the remaining checks and cases run after a mismatch, and the name tells which
    // row failed.
    EXPECT_EQ(ack.sequence(), 9) << c.name;
    EXPECT_EQ(ack.disposition(), c.disposition) << c.name;
    EXPECT_EQ(ack.reason(), c.reason) << c.name;
    // Comparing whole vectors catches a missing call, an extra one and a wrong order, such as a
    // refresh that comes before the injection.
    EXPECT_EQ(host->log, c.log) << c.name;
  }
}

}  // namespace
}  // namespace orvane::host
