/*
 * Runs a DesktopCaptureController against a scripted native capturer over a linked messenger pair,
 * checking both the streams it hands out and the calls it sends. Each test sets answers, failures
 * or held calls on the fake, starts operations and lets the fake loop carry them to an end. The
 * call log shows which native methods were used and in what order, while the created and stopped
 * track counts show whether a track was kept, switched or released. For overlapping operations a
 * test holds one native call open, starts the next operation behind it and then releases the call.
 */
#include "session/media/desktop_capture_controller.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/channel/messenger.h"
#include "core/errors.h"
#include "session/media/fake/fake_native_capturer.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::RemoteSource;
using protocol::RemoteSourceKind;

// The part after the colon is what the native side receives: "window:42" is sent as windowId "42".
RemoteSource window(std::string number) {
  RemoteSource::Fields fields;
  fields.id = "window:" + number;
  fields.kind = RemoteSourceKind::window;
  fields.name = "Notes";
  return RemoteSource(fields);
}

RemoteSource display(std::string number) {
  RemoteSource::Fields fields;
  fields.id = "display:" + number;
  fields.kind = RemoteSourceKind::display;
  fields.name = "Built-in Display";
  return RemoteSource(fields);
}

// The display-media arguments the tests expect. The frame rate is the double 30.0 here, while the
// in-place switch methods carry the integer 30.
Value constraints(std::string deviceId, std::string sourceType) {
  return ValueMap{{"audio", false},
                  {"video", ValueMap{{"deviceId", ValueMap{{"exact", std::move(deviceId)}}},
                                     {"pldSourceType", std::move(sourceType)},
                                     {"mandatory", ValueMap{{"frameRate", 30.0}}}}}};
}

// The keys of a map, in order, at every level.
std::string keyOrder(const Value& value) {
  // A value that is not a map ends the recursion with an empty string, so it adds just its key and
  // a comma: {a: 1, b: {c: 2}} gives "{a,b{c,},}".
  const auto* map = value.ifMap();
  if (!map) return "";
  std::string order = "{";
  for (const auto& [key, member] : *map) order += key + keyOrder(member) + ",";
  return order + "}";
}

// Runs the loop until the future settles and returns the StateError's message. Success gives a
// text that matches no expected message, and an error of another type escapes and fails the test.
template <typename T>
std::string stateErrorOf(FakeLoop& loop, const Future<T>& future) {
  try {
    loop.resultOf(future);
  } catch (const StateError& error) {
    return error.message();
  }
  return "no state error";
}

// A status that counts as a failure when sourceId names the active source. Tests change one field
// at a time to see it rejected.
ValueMap failedStatus(std::string sourceId, std::string reason = "stream-stopped") {
  return ValueMap{{"schemaVersion", 1},
                  {"generation", 4},
                  {"state", "failed"},
                  {"sourceId", std::move(sourceId)},
                  {"failureReason", std::move(reason)}};
}

// The members are declared in dependency order: the loop comes first and so is destroyed last, and
// the capturer goes before the binding whose handlers point to it.
class DesktopCaptureControllerTest : public ::testing::Test {
 protected:
  DesktopCaptureControllerTest() {
    auto [library, native] = Messenger::createPair();
    binding = rtc::RtcBinding::create(native);
    nativeEndpoint = native;
    // The fake wraps the handlers it finds on the binding, so the binding has to exist by now.
    capturer = std::make_unique<FakeNativeCapturer>(binding);
    controller = DesktopCaptureController::create(rtc::RtcBindingClient(library, binding));
  }

  std::shared_ptr<rtc::MediaStream> prepareStandby() {
    return loop.resultOf(controller->prepareStandbyStream()).stream;
  }

  FakeLoop loop;
  std::shared_ptr<Messenger> nativeEndpoint;
  std::shared_ptr<rtc::RtcBinding> binding;
  std::unique_ptr<FakeNativeCapturer> capturer;
  std::shared_ptr<DesktopCaptureController> controller;
};

// The second preparation finds the stream of the first and sends nothing, yet it still takes a new
// owner, which ends the first owner's right to dispose.
TEST_F(DesktopCaptureControllerTest, PreparesOneStandbyStreamAndReusesIt) {
  auto first = loop.resultOf(controller->prepareStandbyStream());
  ASSERT_TRUE(first.stream);
  EXPECT_EQ(first.stream->videoTracks().size(), 1u);
  auto second = loop.resultOf(controller->prepareStandbyStream());
  EXPECT_EQ(second.stream, first.stream);
  EXPECT_NE(second.owner, first.owner);
  EXPECT_EQ(controller->reusableStream(), first.stream);
  EXPECT_FALSE(controller->activeStream());

  ASSERT_EQ(capturer->methods(), std::vector<std::string>{"getDisplayMedia"});
  const Value& sent = capturer->calls()[0].arguments;
  EXPECT_EQ(sent, constraints("pld-window-standby", "window-standby"));
  // Checks the order in which the keys are sent, at each level, besides their values.
  EXPECT_EQ(keyOrder(sent), "{audio,video{deviceId{exact,},pldSourceType,mandatory{frameRate,},},}");
}

// Three ways to end without a stream: no native handler, a channel error, and a stream that
// arrives without a video track.
TEST_F(DesktopCaptureControllerTest, AStandbyStreamTheNativeSideCannotMakeIsNone) {
  capturer->setMissing("getDisplayMedia");
  EXPECT_FALSE(prepareStandby());
  capturer->clearFailures();
  capturer->failWith("getDisplayMedia", "window_capture_start_failed");
  EXPECT_FALSE(prepareStandby());
  capturer->clearFailures();

  capturer->setProduceVideoTrack(false);
  EXPECT_FALSE(prepareStandby());
  // The two refused requests failed before the fake made a stream, so this one has number 1.
  EXPECT_FALSE(binding->localStream("capture-stream-1")) << "the empty stream is disposed";
  EXPECT_FALSE(controller->reusableStream());
}

TEST_F(DesktopCaptureControllerTest, AMalformedDisplayMediaAnswerReachesTheCaller) {
  // Replaces the fake's own handler, so the answer comes straight from here. A streamId that is a
  // number is a format error, which is not turned into "no stream".
  binding->setDisplayMediaHandler([](const ValueMap&) -> Future<Value> {
    return makeReadyFuture(Value(ValueMap{{"streamId", 5}}));
  });
  EXPECT_THROW(loop.resultOf(controller->prepareStandbyStream()), FormatException);
}

TEST_F(DesktopCaptureControllerTest, SwitchesTheReusableTrackInPlace) {
  auto standby = prepareStandby();
  // An empty stillWanted counts as still wanted.
  auto result = loop.resultOf(controller->capture(display("7"), {}));
  EXPECT_EQ(result.stream, standby);
  EXPECT_TRUE(result.reusedStandby);
  EXPECT_EQ(controller->activeStream(), standby);
  EXPECT_EQ(controller->activeSourceId(), "display:7");

  result = loop.resultOf(controller->capture(window("42"), [] { return true; }));
  EXPECT_TRUE(result.reusedStandby);
  EXPECT_EQ(controller->activeSourceId(), "window:42");

  EXPECT_EQ(capturer->methods(),
            (std::vector<std::string>{"getDisplayMedia", "pldSwitchDisplayCapture", "pldSwitchWindowCapture"}));
  EXPECT_EQ(capturer->calls()[1].arguments, Value(ValueMap{{"displayId", "7"}, {"frameRate", 30}}));
  EXPECT_EQ(keyOrder(capturer->calls()[1].arguments), "{displayId,frameRate,}");
  EXPECT_EQ(capturer->calls()[2].arguments, Value(ValueMap{{"windowId", "42"}, {"frameRate", 30}}));
  // One track serves the standby and both switches, which is what keeps the video sender in place.
  EXPECT_EQ(capturer->tracksCreated(), 1);
}

TEST_F(DesktopCaptureControllerTest, AFailedSwitchReturnsTheTrackToStandby) {
  auto standby = prepareStandby();
  // An answer of false is a refusal without a channel error, so the controller supplies its own
  // StateError.
  capturer->setAnswer("pldSwitchWindowCapture", false);
  EXPECT_EQ(stateErrorOf(loop, controller->capture(window("42"), {})), "The selected source could not be captured.");
  EXPECT_EQ(capturer->methods().back(), "pldPauseWindowCapture");
  EXPECT_EQ(controller->reusableStream(), standby);
  EXPECT_FALSE(controller->activeStream());
  EXPECT_FALSE(controller->activeSourceId());
  // Pausing leaves the track alive, ready for the next switch.
  EXPECT_EQ(capturer->tracksStopped(), 0);
}

// Follows the fallback chain: the switch fails, the pause that should restore standby fails too,
// and the controller then gives up the track.
TEST_F(DesktopCaptureControllerTest, WhenEvenThePauseFailsTheTrackIsReleasedAndTheNextCaptureRequestsItsOwn) {
  prepareStandby();
  capturer->failWith("pldSwitchWindowCapture", "window_capture_switch_failed");
  capturer->setAnswer("pldPauseWindowCapture", false);
  try {
    loop.resultOf(controller->capture(window("42"), {}));
    ADD_FAILURE() << "the capture succeeded";
  } catch (const PlatformException& error) {
    // The caller sees the error of the switch, not the trouble with the pause that followed.
    EXPECT_EQ(error.code(), "window_capture_switch_failed");
  }
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer->tracksStopped(), 1);
  EXPECT_FALSE(binding->localStream("capture-stream-1"));

  // With no reusable track left, the source goes into a display-media request of its own. The fake
  // refuses a second track while one is alive, so this also shows that the old one was really
  // stopped.
  auto result = loop.resultOf(controller->capture(display("3"), {}));
  EXPECT_FALSE(result.reusedStandby);
  EXPECT_EQ(capturer->calls().back().arguments, constraints("3", "display"));
  // The stream of a capture's own request becomes the reusable one, so later captures can switch
  // it in place.
  EXPECT_EQ(controller->reusableStream(), result.stream);
  EXPECT_EQ(controller->activeStream(), result.stream);
  EXPECT_EQ(controller->activeSourceId(), "display:3");
}

TEST_F(DesktopCaptureControllerTest, ACaptureNoLongerWantedUndoesWhatItStarted) {
  auto standby = prepareStandby();
  // Unwanted from the start: nothing is sent.
  EXPECT_EQ(stateErrorOf(loop, controller->capture(window("1"), [] { return false; })),
            "Capture was cancelled before it started.");
  EXPECT_EQ(capturer->countOf("pldSwitchWindowCapture"), 0);

  // Unwanted once the switch is answered: back to standby.
  capturer->hold("pldSwitchWindowCapture");
  bool wanted = true;
  auto capture = controller->capture(window("1"), [&wanted] { return wanted; });
  // Gets the switch sent while the capture is still wanted. Without this step it could be refused
  // before anything reached the native side, which is the case above.
  loop.runUntilIdle();
  wanted = false;
  capturer->release("pldSwitchWindowCapture");
  EXPECT_EQ(stateErrorOf(loop, capture), "Capture was cancelled before it started.");
  EXPECT_EQ(capturer->methods().back(), "pldPauseWindowCapture");
  EXPECT_EQ(controller->reusableStream(), standby);
  EXPECT_FALSE(controller->activeStream());
}

// Without a standby track the capture makes its own request. When the answer comes too late to be
// wanted, the new stream is disposed rather than kept as the reusable one.
TEST_F(DesktopCaptureControllerTest, AnOwnStreamNoLongerWantedIsDisposed) {
  capturer->hold("getDisplayMedia");
  bool wanted = true;
  auto capture = controller->capture(window("9"), [&wanted] { return wanted; });
  loop.runUntilIdle();
  wanted = false;
  capturer->release("getDisplayMedia");
  EXPECT_EQ(stateErrorOf(loop, capture), "Capture was cancelled before it started.");
  EXPECT_EQ(capturer->calls()[0].arguments, constraints("9", "window"));
  EXPECT_EQ(capturer->tracksStopped(), 1);
  EXPECT_FALSE(controller->reusableStream());
}

TEST_F(DesktopCaptureControllerTest, RefusesSourcesWithoutANativeIdAndStreamsWithoutVideo) {
  // Window number 0 yields no native id, so the capture is refused as unavailable.
  EXPECT_EQ(stateErrorOf(loop, controller->capture(window("0"), {})), "The selected source is no longer available.");
  capturer->setProduceVideoTrack(false);
  EXPECT_EQ(stateErrorOf(loop, controller->capture(window("5"), {})),
            "The selected source did not produce a video track");
  EXPECT_FALSE(binding->localStream("capture-stream-1"));
  EXPECT_FALSE(controller->reusableStream());
}

// A stop normally pauses the track and keeps it. If the pause fails, the track is released
// instead, and the stop itself still completes without an error.
TEST_F(DesktopCaptureControllerTest, StopCapturePausesTheReusableTrackOrReleasesIt) {
  auto standby = prepareStandby();
  loop.resultOf(controller->capture(window("4"), {}));
  const auto generation = controller->captureGeneration();
  loop.resultOf(controller->stopCapture());
  // The generation moves on with a stop, so work begun for the earlier capture can be told apart.
  EXPECT_GT(controller->captureGeneration(), generation);
  EXPECT_FALSE(controller->activeStream());
  EXPECT_EQ(controller->reusableStream(), standby);

  // Nothing active: nothing to pause.
  loop.resultOf(controller->stopCapture());
  EXPECT_EQ(capturer->countOf("pldPauseWindowCapture"), 1);

  loop.resultOf(controller->capture(window("4"), {}));
  capturer->failWith("pldPauseWindowCapture", "error");
  loop.resultOf(controller->stopCapture());
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer->tracksStopped(), 1);
}

TEST_F(DesktopCaptureControllerTest, ListsTheSourcesTheNativeSideCanAddress) {
  // Accepted ids are plain decimal numbers that fit 32 bits: 4294967295 is the largest and passes,
  // 4294967296 is one too many. "01" is dropped for its leading zero and "x" because it is no
  // number.
  auto capable = loop.resultOf(controller->captureCapableSources(
      {window("1"), window("01"), display("2"), window("4294967296"), display("x"), window("4294967295")}));
  std::vector<std::string> ids;
  for (const auto& source : capable) ids.push_back(source.id());
  EXPECT_EQ(ids, (std::vector<std::string>{"window:1", "display:2", "window:4294967295"}));
}

TEST_F(DesktopCaptureControllerTest, ReportsTheNativeFailureOfTheActiveSource) {
  EXPECT_FALSE(loop.resultOf(controller->activeCaptureFailure()));
  EXPECT_EQ(capturer->countOf("pldGetCaptureStatus"), 0) << "nothing to ask without an active capture";

  prepareStandby();
  loop.resultOf(controller->capture(window("8"), {}));
  capturer->setAnswer("pldGetCaptureStatus", failedStatus("window:8", "first-frame-timeout"));
  EXPECT_EQ(loop.resultOf(controller->activeCaptureFailure()),
            (DesktopCaptureFailure{"window:8", "first-frame-timeout"}));

  // Starts from a valid failure each time and replaces one field, so a case can be rejected for
  // that field alone.
  auto changed = [](const char* key, Value value) {
    auto status = failedStatus("window:8");
    status.set(key, std::move(value));
    return Value(status);
  };
  // Covers answers that are no map, an unknown schema version, a version given as a double, a
  // generation that is zero or a string, another state, another source, and a reason that is
  // unknown or null.
  const std::vector<Value> notAFailure{
      Value(),
      Value("failed"),
      changed("schemaVersion", 2),
      changed("schemaVersion", 1.0),
      changed("generation", 0),
      changed("generation", "4"),
      changed("state", "streaming"),
      changed("sourceId", "window:9"),
      changed("failureReason", "gone"),
      changed("failureReason", Value()),
  };
  for (std::size_t i = 0; i < notAFailure.size(); ++i) {
    capturer->setAnswer("pldGetCaptureStatus", notAFailure[i]);
    EXPECT_FALSE(loop.resultOf(controller->activeCaptureFailure())) << "case " << i;
  }
}

TEST_F(DesktopCaptureControllerTest, AStatusThatArrivesAfterANewCaptureStartedIsStale) {
  prepareStandby();
  loop.resultOf(controller->capture(window("8"), {}));
  capturer->setAnswer("pldGetCaptureStatus", failedStatus("window:8"));
  capturer->hold("pldGetCaptureStatus");
  auto failure = controller->activeCaptureFailure();
  loop.runUntilIdle();
  // Captures the same source again, so the source id in the held status still matches and only the
  // newer capture makes it stale. It finishes while the status call is open, so a status query
  // does not hold up captures.
  loop.resultOf(controller->capture(window("8"), {}));
  capturer->release("pldGetCaptureStatus");
  EXPECT_FALSE(loop.resultOf(failure));
}

// A missing handler means "no report", while a channel error and a time-out are passed on, so the
// caller can tell silence from trouble.
TEST_F(DesktopCaptureControllerTest, StatusErrorsAndTheTimeOutReachTheCaller) {
  prepareStandby();
  loop.resultOf(controller->capture(window("8"), {}));

  capturer->setMissing("pldGetCaptureStatus");
  EXPECT_FALSE(loop.resultOf(controller->activeCaptureFailure()));
  capturer->clearFailures();

  capturer->failWith("pldGetCaptureStatus", "error");
  EXPECT_THROW(loop.resultOf(controller->activeCaptureFailure()), PlatformException);
  capturer->clearFailures();

  capturer->hold("pldGetCaptureStatus");
  auto failure = controller->activeCaptureFailure();
  // The limit is one second: at 999 ms the query is still open, and the next millisecond ends it.
  loop.advance(999ms);
  EXPECT_FALSE(failure.isDone());
  loop.advance(1ms);
  EXPECT_THROW(failure.get(), TimeoutException);
}

TEST_F(DesktopCaptureControllerTest, DisposeReleasesEverythingAndTheControllerStartsOver) {
  auto standby = prepareStandby();
  loop.resultOf(controller->capture(window("4"), {}));
  loop.resultOf(controller->dispose());
  // The active capture is paused first and the stream released after that, although the track is
  // about to go anyway.
  EXPECT_EQ(capturer->methods(),
            (std::vector<std::string>{"getDisplayMedia", "pldSwitchWindowCapture", "pldPauseWindowCapture"}));
  EXPECT_FALSE(controller->activeStream());
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer->tracksStopped(), 1);
  EXPECT_TRUE(standby->disposed());
  // The fake forgets its track when it is stopped. Otherwise the next preparation would be refused
  // because a reusable track already exists.
  EXPECT_EQ(capturer->reusableTrackId(), "");

  auto next = prepareStandby();
  ASSERT_TRUE(next);
  EXPECT_NE(next, standby);
}

// Overlapping requests never ask the native side for a second reusable track.
TEST_F(DesktopCaptureControllerTest, OverlappingPreparationsShareOneRequest) {
  capturer->hold("getDisplayMedia");
  auto first = controller->prepareStandbyStream();
  // Queued behind the first preparation; when its turn comes it finds the stream already there.
  auto second = controller->prepareStandbyStream();
  loop.runUntilIdle();
  EXPECT_EQ(capturer->countOf("getDisplayMedia"), 1);
  // Answers one request while the hold stays in force, so a second request would hang and its
  // future would not settle.
  capturer->release("getDisplayMedia");
  EXPECT_EQ(loop.resultOf(first).stream, loop.resultOf(second).stream);
  EXPECT_TRUE(loop.resultOf(second).stream);
  EXPECT_EQ(capturer->countOf("getDisplayMedia"), 1);
  EXPECT_EQ(capturer->tracksCreated(), 1);
}

TEST_F(DesktopCaptureControllerTest, ACaptureDuringThePreparationSwitchesThePreparedTrack) {
  capturer->hold("getDisplayMedia");
  auto standby = controller->prepareStandbyStream();
  auto capture = controller->capture(window("6"), {});
  loop.runUntilIdle();
  // The capture waits its turn. Had it run at once, it would have found no reusable track and
  // asked for one of its own.
  EXPECT_EQ(capturer->methods(), std::vector<std::string>{"getDisplayMedia"});
  capturer->release("getDisplayMedia");
  auto result = loop.resultOf(capture);
  EXPECT_TRUE(result.reusedStandby);
  EXPECT_EQ(result.stream, loop.resultOf(standby).stream);
  EXPECT_EQ(capturer->methods(), (std::vector<std::string>{"getDisplayMedia", "pldSwitchWindowCapture"}));
}

TEST_F(DesktopCaptureControllerTest, OverlappingOwnCapturesLeaveOneTrackForTheNewestSelection) {
  capturer->hold("getDisplayMedia");
  int selection = 1;
  auto older = controller->capture(window("1"), [&selection] { return selection == 1; });
  // Gets the older request to the native side before the selection changes, so it is cancelled on
  // its answer and not before its start.
  loop.runUntilIdle();
  selection = 2;
  auto newer = controller->capture(window("2"), [&selection] { return selection == 2; });
  loop.runUntilIdle();
  EXPECT_EQ(capturer->countOf("getDisplayMedia"), 1) << "the newer capture waits for the older request";
  capturer->release("getDisplayMedia");
  EXPECT_EQ(stateErrorOf(loop, older), "Capture was cancelled before it started.");
  // The older request's stream was released before the newer one asked.
  capturer->release("getDisplayMedia");
  auto result = loop.resultOf(newer);
  EXPECT_FALSE(result.reusedStandby);
  EXPECT_EQ(capturer->calls().back().arguments, constraints("2", "window"));
  // Two tracks made and one stopped leave a single live track, that of the newer selection.
  EXPECT_EQ(capturer->tracksCreated(), 2);
  EXPECT_EQ(capturer->tracksStopped(), 1);
  EXPECT_EQ(controller->activeSourceId(), "window:2");
}

TEST_F(DesktopCaptureControllerTest, DisposeWaitsForTheRunningCapture) {
  prepareStandby();
  capturer->hold("pldSwitchWindowCapture");
  auto capture = controller->capture(window("3"), {});
  // Called while the switch is still open, so the disposal has to queue behind it.
  auto dispose = controller->dispose();
  loop.runUntilIdle();
  EXPECT_FALSE(dispose.isDone());
  capturer->release("pldSwitchWindowCapture");
  // The running capture ends normally with its stream; only then does the disposal pause and
  // release that same track.
  EXPECT_TRUE(loop.resultOf(capture).reusedStandby);
  loop.resultOf(dispose);
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer->methods().back(), "pldPauseWindowCapture");
  EXPECT_EQ(capturer->tracksStopped(), 1);
}

TEST_F(DesktopCaptureControllerTest, AStaleOwnersDisposeLeavesANewerPreparationAlone) {
  auto older = loop.resultOf(controller->prepareStandbyStream());
  // A newer session prepares before the older one's close arrives.
  auto newer = loop.resultOf(controller->prepareStandbyStream());
  // Both preparations share one stream, so acting on the outdated owner here would take the track
  // away from the newer one.
  loop.resultOf(controller->dispose(older.owner));
  EXPECT_EQ(controller->reusableStream(), newer.stream);
  EXPECT_EQ(capturer->tracksStopped(), 0);

  loop.resultOf(controller->dispose(newer.owner));
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer->tracksStopped(), 1);
}

TEST_F(DesktopCaptureControllerTest, AnOwnersDisposeBeforeTheNextPreparationReleasesItsStreams) {
  auto older = loop.resultOf(controller->prepareStandbyStream());
  // The owner is compared when dispose is called, not when its turn comes. It is still the latest
  // here, so the release goes ahead although a newer preparation is queued right behind it.
  auto dispose = controller->dispose(older.owner);
  auto newer = controller->prepareStandbyStream();
  loop.resultOf(dispose);
  ASSERT_TRUE(loop.resultOf(newer).stream);
  // The queued preparation runs after the release and therefore has to request a fresh stream.
  EXPECT_NE(loop.resultOf(newer).stream, older.stream);
  EXPECT_EQ(capturer->tracksCreated(), 2);
  EXPECT_EQ(capturer->tracksStopped(), 1);
  EXPECT_EQ(controller->currentOwner(), loop.resultOf(newer).owner);
}

}  // namespace
}  // namespace orvane::session
