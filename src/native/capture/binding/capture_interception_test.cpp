/*
 * Drives the interception end to end: calls go through an RtcBindingClient and a messenger pair to
 * a real binding, with a fake backend and a fake loop in place of capture and time. Replies become
 * short strings through outcomeOf, so tables of calls can be compared by text. Holding the
 * backend's content or stream stops freezes a start or a stop midway, which lets the tests look at
 * the state in between. The last fixture adds the session's capture controller on top of the same
 * setup.
 */
#include "native/capture/binding/capture_interception.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>

#include "core/async/fake/fake_loop.h"
#include "core/errors.h"
#include "core/json.h"
#include "native/capture/fake/fake_capture_backend.h"
#include "session/media/desktop_capture_controller.h"

namespace orvane::native::capture {
namespace {

using namespace std::chrono_literals;

ValueMap request(Value video) { return ValueMap{{"audio", false}, {"video", std::move(video)}}; }

// A null exact or frameRate leaves the whole deviceId or mandatory map out, so a row can test the
// missing map rather than a null inside it.
ValueMap sourceRequest(const char* type, Value exact, Value frameRate = {}) {
  ValueMap video{{"pldSourceType", type}};
  if (!exact.isNull()) video.set("deviceId", ValueMap{{"exact", std::move(exact)}});
  if (!frameRate.isNull()) video.set("mandatory", ValueMap{{"frameRate", std::move(frameRate)}});
  return request(std::move(video));
}

// Keeps the size and first byte of the frames it gets, enough to tell standby frames (640x360)
// from captured window frames (800x600) by size. The lock orders writes from whichever thread
// delivers.
class LumaSink final : public rtc::VideoSink {
 public:
  void onFrame(const rtc::VideoFrame& frame) override {
    std::lock_guard lock(mutex);
    sizes.emplace_back(frame.width, frame.height);
    lumas.push_back((*frame.data)[0]);
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> lumas;
};

class CaptureInterceptionTest : public ::testing::Test {
 protected:
  CaptureInterceptionTest() {
    auto [library, native] = Messenger::createPair();
    libraryEndpoint = library;
    nativeEndpoint = native;
    binding = rtc::RtcBinding::create(native);
    client = std::make_unique<rtc::RtcBindingClient>(libraryEndpoint, binding);
    // Windows 42 and 7 and display 1 exist. The tests use other ids, such as window 99 or display
    // 2, for sources that are well formed but can't be found.
    backend->content.windows = {{42, false, 0, 0, 800, 600}, {7, false, 0, 0, 640, 480}};
    backend->content.displays = {{1, true, 0, 0, 1920, 1080}};
    interception = CaptureInterception::install(
        binding, backend,
        CaptureOutputs{[this](const std::string& line) { log.push_back(line); }, [](const std::string&) {},
                       [] { return 1; }});
  }

  // The drain runs in the destructor's body, while the loop, binding and log still exist for the
  // callbacks it triggers.
  ~CaptureInterceptionTest() override {
    // Answers still held keep their capturers alive.
    while (backend->releaseContent()) loop.runUntilIdle();
    loop.runUntilIdle();
  }

  // The reply, or the PlatformException code (with details after a colon).
  std::string outcomeOf(Future<Value> reply) {
    // A reply that is still waiting comes back as "(pending)", so a stuck call fails a comparison
    // instead of blocking the test.
    loop.runUntilIdle();
    if (!reply.isDone()) return "(pending)";
    try {
      return toJson(reply.get());
    } catch (const PlatformException& e) {
      return e.details().isString() ? e.code() + ": " + e.details().asString() : e.code();
    } catch (const MissingPluginException&) {
      return "MissingPluginException";
    }
  }
  std::string call(const std::string& method, Value arguments = {}) {
    return outcomeOf(client->invokeMethod(method, std::move(arguments)));
  }
  std::string displayMedia(ValueMap constraints) {
    return outcomeOf(client->invokeMethod("getDisplayMedia", ValueMap{{"constraints", std::move(constraints)}}));
  }
  // The device id here isn't a number, which would be refused for a window; a standby request
  // skips the id check.
  std::shared_ptr<rtc::MediaStream> standbyStream() {
    return loop.resultOf(client->getDisplayMedia(sourceRequest("window-standby", Value("pld-window-standby"), 30.0)));
  }

  FakeLoop loop;
  std::shared_ptr<Messenger> libraryEndpoint;
  std::shared_ptr<Messenger> nativeEndpoint;
  std::shared_ptr<rtc::RtcBinding> binding;
  std::unique_ptr<rtc::RtcBindingClient> client;
  std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
  std::vector<std::string> log;
  std::shared_ptr<CaptureInterception> interception;
};

// Runs the same rows twice on one interception, first with no track and then with one. Rows with a
// bad id expect the same error both times; rows with a good id go from not prepared to a real
// switch.
TEST_F(CaptureInterceptionTest, SwitchArgumentsAreCheckedBeforeTheTrack) {
  struct Row {
    const char* method;
    Value arguments;
    const char* withoutTrack;
    const char* withTrack;
  };
  const Row rows[] = {
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "42"}}, "window_capture_not_prepared", "true"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "0000000007"}, {"frameRate", 24}},
       "window_capture_not_prepared", "true"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "0"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", ""}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "12345678901"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "-1"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "4294967296"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", 42}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"displayId", "1"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", Value("42"), "window_capture_invalid_source", "window_capture_invalid_source"},
      {"pldSwitchWindowCapture", ValueMap{{"windowId", "4294967295"}}, "window_capture_not_prepared",
       "window_capture_switch_failed: The selected source is no longer available."},
      {"pldSwitchDisplayCapture", ValueMap{{"displayId", "1"}}, "window_capture_not_prepared", "true"},
      {"pldSwitchDisplayCapture", ValueMap{{"windowId", "1"}}, "window_capture_invalid_source",
       "window_capture_invalid_source"},
      {"pldSwitchDisplayCapture", ValueMap{{"displayId", "2"}}, "window_capture_not_prepared",
       "window_capture_switch_failed: The selected source is no longer available."},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(call(row.method, row.arguments), row.withoutTrack) << row.method << " " << toJson(row.arguments);
  }
  // No row of the first pass got as far as asking the backend for its content.
  EXPECT_EQ(backend->contentQueries(), 0);
  standbyStream();
  // The rows share one capturer, so the display switch that follows the failed switch to
  // 4294967295 also shows that a failure leaves the track usable.
  for (const auto& row : rows) {
    EXPECT_EQ(call(row.method, row.arguments), row.withTrack) << row.method << " " << toJson(row.arguments);
  }
}

// Traces rates through frameRateArgument and the capturer's limits of 1 to 60: 120 is cut to 60,
// 24.9 truncates to 24, 1e300 saturates and then becomes 60, and the text "60" isn't a number, so
// it gives 30.
TEST_F(CaptureInterceptionTest, SwitchFrameRates) {
  standbyStream();
  const std::pair<Value, int> rows[] = {{Value(), 30},     {Value(120), 60},      {Value(0), 1},
                                        {Value(24.9), 24}, {Value(std::nan("")), 30}, {Value(1e300), 60},
                                        {Value(-1e300), 1}, {Value("60"), 30}};
  for (const auto& [frameRate, used] : rows) {
    ValueMap arguments{{"displayId", "1"}};
    if (!frameRate.isNull()) arguments.set("frameRate", frameRate);
    ASSERT_EQ(call("pldSwitchDisplayCapture", arguments), "true");
    EXPECT_EQ(backend->lastStream()->configuration().framesPerSecond, used) << toJson(frameRate);
  }
}

TEST_F(CaptureInterceptionTest, DisplayMediaRequests) {
  struct Row {
    const char* name;
    ValueMap constraints;
    const char* expected;  // "stream" for a reply with one video track
  };
  // The first four rows name no known source type and reach the binding's own handler, whose
  // answer here is getDisplayMediaFailed. The next four fail on the device id, one on the start,
  // and the last three succeed.
  const Row rows[] = {
      {"video is not a map", request(true), "getDisplayMediaFailed"},
      {"no source type", request(ValueMap{{"deviceId", ValueMap{{"exact", "42"}}}}), "getDisplayMediaFailed"},
      {"another source type", sourceRequest("screen", Value("42")), "getDisplayMediaFailed"},
      {"a source type that is not text", request(ValueMap{{"pldSourceType", 1}}), "getDisplayMediaFailed"},
      {"window without device", sourceRequest("window", Value()), "window_capture_invalid_source"},
      {"window with device 0", sourceRequest("window", Value("0")), "window_capture_invalid_source"},
      {"window with a numeric device", sourceRequest("window", Value(42)), "window_capture_invalid_source"},
      {"display with a device map that is not one",
       request(ValueMap{{"pldSourceType", "display"}, {"deviceId", "1"}}), "window_capture_invalid_source"},
      {"window not in the content", sourceRequest("window", Value("99")),
       "window_capture_start_failed: The selected source is no longer available."},
      {"window", sourceRequest("window", Value("42"), 15.0), "stream"},
      {"display", sourceRequest("display", Value("1")), "stream"},
      {"standby without device", request(ValueMap{{"pldSourceType", "window-standby"}}), "stream"},
  };
  for (const auto& row : rows) {
    std::string outcome = displayMedia(row.constraints);
    // A successful reply is a JSON object with random ids, so it is reduced to a fixed word.
    if (outcome.rfind("{", 0) == 0) outcome = "stream";
    EXPECT_EQ(outcome, row.expected) << row.name;
    if (outcome == "stream") {
      ASSERT_NE(interception->capturer(), nullptr) << row.name;
      // A second request while the track exists is refused, before its
      // arguments are read; other requests still reach the binding.
      EXPECT_EQ(displayMedia(sourceRequest("window", Value("0"))), "window_capture_already_prepared") << row.name;
      EXPECT_EQ(displayMedia(request(ValueMap{{"pldSourceType", "window-standby"}})),
                "window_capture_already_prepared")
          << row.name;
      EXPECT_EQ(displayMedia(request(true)), "getDisplayMediaFailed") << row.name;
    }
    // The next row starts without a reusable track.
    if (auto capturer = interception->capturer()) capturer->stop([] {});
    // Stopping the capturer directly bypasses the track's stop handler, so the old interception
    // still holds it in capturer_. A new binding and interception give the next row an empty
    // place.
    auto [library, native] = Messenger::createPair();
    libraryEndpoint = library;
    nativeEndpoint = native;
    binding = rtc::RtcBinding::create(native);
    client = std::make_unique<rtc::RtcBindingClient>(libraryEndpoint, binding);
    interception = CaptureInterception::install(binding, backend, CaptureOutputs{[](const std::string&) {}, {},
                                                                                 [] { return 1; }});
    loop.runUntilIdle();
  }
}

TEST_F(CaptureInterceptionTest, AStandbyRequestRegistersOneTrackFedWithBlackFrames) {
  auto reply = loop.resultOf(
      client->invokeMethod("getDisplayMedia", ValueMap{{"constraints", request(ValueMap{{"pldSourceType",
                                                                                         "window-standby"}})}}));
  const auto& map = reply.asMap();
  const auto& streamId = map.get("streamId").asString();
  ASSERT_EQ(map.get("audioTracks"), Value(ValueList{}));
  ASSERT_EQ(map.get("videoTracks").asList().size(), 1u);
  const auto& track = map.get("videoTracks").asList()[0].asMap();
  const auto& trackId = track.get("id").asString();
  EXPECT_EQ(track.get("label"), Value(trackId));
  EXPECT_NE(trackId, streamId);
  EXPECT_EQ(track.get("kind"), Value("video"));
  EXPECT_EQ(track.get("enabled"), Value(true));
  EXPECT_EQ(track.get("remote"), Value(true));
  EXPECT_EQ(track.get("readyState"), Value("live"));
  // Both ids must be upper-case UUID text: 8-4-4-4-12 digits put the hyphens at 8, 13, 18 and 23.
  for (const std::string& id : {streamId, trackId}) {
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(id[i], '-');
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::islower(id[i])) << id;
      }
    }
  }
  ASSERT_NE(binding->localStream(streamId), nullptr);
  auto registered = binding->localTrack(trackId);
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(binding->localStream(streamId)->videoTracks()[0], registered);

  auto sink = std::make_shared<LumaSink>();
  registered->source()->addSink(sink);
  // Five frames in one second is one per 200 ms, with no source selected so far.
  loop.advance(1s);
  EXPECT_EQ(sink->sizes.size(), 5u);
  EXPECT_EQ(sink->sizes[0], (std::pair{640, 360}));
}

TEST_F(CaptureInterceptionTest, NoTrackMeansNullStatusAndNoPause) {
  EXPECT_EQ(call("pldGetCaptureStatus"), "null");
  EXPECT_EQ(call("pldPauseWindowCapture"), "false");
  EXPECT_EQ(call("somethingElse"), "MissingPluginException");
  standbyStream();
  // Generation starts at 0 and rises to 1 with the pause below, though the state is idle before
  // and after.
  EXPECT_EQ(call("pldGetCaptureStatus"),
            R"({"schemaVersion":1,"generation":0,"state":"idle","sourceId":null,"failureReason":null})");
  EXPECT_EQ(call("pldPauseWindowCapture"), "true");
  EXPECT_EQ(call("pldGetCaptureStatus"),
            R"({"schemaVersion":1,"generation":1,"state":"idle","sourceId":null,"failureReason":null})");
}

// Two requests that overlap: the second one is refused while the first is
// still starting, and a failed start frees the place again.
TEST_F(CaptureInterceptionTest, AStartingTrackReservesThePlace) {
  // With the content held the window start can't finish, so trackReserved_ is set while capturer_
  // is still null. Display-media requests are therefore refused as already prepared, while
  // switches report not prepared and the status is null.
  backend->holdContent();
  auto first = client->invokeMethod("getDisplayMedia", ValueMap{{"constraints", sourceRequest("window", Value("42"))}});
  EXPECT_EQ(displayMedia(request(ValueMap{{"pldSourceType", "window-standby"}})), "window_capture_already_prepared");
  EXPECT_EQ(call("pldSwitchWindowCapture", ValueMap{{"windowId", "7"}}), "window_capture_not_prepared");
  EXPECT_EQ(call("pldGetCaptureStatus"), "null");
  backend->releaseContent();
  EXPECT_NE(outcomeOf(first).find("streamId"), std::string::npos);
  // The reply came once the capture had started, not once a frame arrived, hence the waiting
  // state.
  EXPECT_EQ(call("pldGetCaptureStatus"),
            R"({"schemaVersion":1,"generation":1,"state":"awaiting-first-frame","sourceId":"window:42","failureReason":null})");

  auto [library, native] = Messenger::createPair();
  auto otherBinding = rtc::RtcBinding::create(native);
  auto otherInterception = CaptureInterception::install(otherBinding, backend, CaptureOutputs{{}, {}, [] { return 1; }});
  rtc::RtcBindingClient other(library, otherBinding);
  auto failing = other.invokeMethod("getDisplayMedia", ValueMap{{"constraints", sourceRequest("window", Value("99"))}});
  // This request has no device id, yet the reservation is reported, since it is checked first.
  EXPECT_EQ(outcomeOf(other.invokeMethod("getDisplayMedia",
                                         ValueMap{{"constraints", request(ValueMap{{"pldSourceType", "display"}})}})),
            "window_capture_already_prepared");
  backend->releaseContent();
  EXPECT_EQ(outcomeOf(failing), "window_capture_start_failed: The selected source is no longer available.");
  backend->holdContent();
  // The failed start cleared trackReserved_, so the same interception takes a new request; a stuck
  // flag would give already prepared here.
  auto retry = other.invokeMethod("getDisplayMedia", ValueMap{{"constraints", sourceRequest("display", Value("1"))}});
  loop.runUntilIdle();
  backend->releaseContent();
  EXPECT_NE(outcomeOf(retry).find("streamId"), std::string::npos) << outcomeOf(retry);
}

// With the content held the backend doesn't answer; ten simulated seconds take the start past its
// time limit, which must both answer the caller and free the place.
TEST_F(CaptureInterceptionTest, TheWatchdogAnswersAStartThatHangs) {
  backend->holdContent();
  auto reply = client->invokeMethod("getDisplayMedia", ValueMap{{"constraints", sourceRequest("window", Value("42"))}});
  loop.advance(10s);
  EXPECT_EQ(outcomeOf(reply), "window_capture_start_failed: The selected source did not start in time.");
  EXPECT_EQ(interception->capturer(), nullptr);
  // Nothing was registered: a new request is accepted.
  backend->releaseContent();
  EXPECT_NE(displayMedia(request(ValueMap{{"pldSourceType", "window-standby"}})).find("streamId"), std::string::npos);
}

// Follows one stop through its layers: the track's stop reaches the handler set in
// registerReusableTrack, that stops the capturer, and the capturer waits for the backend stream.
// The held stop keeps this chain open until releaseStop.
TEST_F(CaptureInterceptionTest, DisposingTheTrackRunsTheStopHandler) {
  auto stream = standbyStream();
  ASSERT_EQ(call("pldSwitchWindowCapture", ValueMap{{"windowId", "42"}}), "true");
  auto capture = backend->lastStream();
  backend->holdStreamStops(true);
  auto track = stream->videoTracks()[0];
  auto stopped = track->stop();
  loop.runUntilIdle();
  // Until the stream has stopped the capturer is still the reusable one.
  EXPECT_FALSE(stopped.isDone());
  EXPECT_NE(call("pldGetCaptureStatus"), "null");
  capture->releaseStop();
  loop.runUntilIdle();
  EXPECT_TRUE(stopped.isDone());
  EXPECT_TRUE(log.back() == "PLD X11 window capture stopped: windowID=42");
  // capturer_ was cleared before done was called, so a caller that sees the stop finish can make a
  // new request at once.
  EXPECT_EQ(interception->capturer(), nullptr);
  EXPECT_EQ(call("pldGetCaptureStatus"), "null");
  loop.resultOf(stream->dispose());
  backend->holdStreamStops(false);
  EXPECT_NE(displayMedia(request(ValueMap{{"pldSourceType", "window-standby"}})).find("streamId"), std::string::npos);
}

// Here the test doesn't stop the track itself; disposing the stream must run the same stop handler
// and wait for it.
TEST_F(CaptureInterceptionTest, DisposingTheStreamAloneEndsTheTrack) {
  auto stream = standbyStream();
  ASSERT_EQ(call("pldSwitchWindowCapture", ValueMap{{"windowId", "42"}}), "true");
  auto capture = backend->lastStream();
  backend->holdStreamStops(true);
  auto disposed = stream->dispose();
  loop.runUntilIdle();
  // The stream's disposal waits for the capturer behind its track.
  EXPECT_FALSE(disposed.isDone());
  capture->releaseStop();
  loop.runUntilIdle();
  ASSERT_TRUE(disposed.isDone());
  EXPECT_EQ(stream->videoTracks()[0]->readyState(), "ended");
  EXPECT_EQ(interception->capturer(), nullptr);
  EXPECT_EQ(call("pldGetCaptureStatus"), "null");
  backend->holdStreamStops(false);
  EXPECT_NE(displayMedia(request(ValueMap{{"pldSourceType", "window-standby"}})).find("streamId"), std::string::npos);
}

TEST_F(CaptureInterceptionTest, NothingIsInterceptedWhenTheBindingLacksAHandler) {
  auto [library, native] = Messenger::createPair();
  auto other = rtc::RtcBinding::create(native);
  // One missing handler is enough: install returns before it replaces the other, so the capture
  // methods end in the binding's own method handler as unknown calls.
  other->setDisplayMediaHandler(nullptr);
  std::vector<std::string> lines;
  auto none = CaptureInterception::install(other, backend,
                                           CaptureOutputs{[&](const std::string& l) { lines.push_back(l); }, {}, {}});
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"PLD X11 window capture override was not installed"});
  rtc::RtcBindingClient otherClient(library, other);
  EXPECT_EQ(outcomeOf(otherClient.invokeMethod("pldGetCaptureStatus")), "MissingPluginException");
}

// The library's capture controller against the real interception.
class ControllerThroughInterceptionTest : public CaptureInterceptionTest {
 protected:
  // The base constructor has run by the time this initialiser does, so the endpoint and binding it
  // uses are set.
  std::shared_ptr<session::DesktopCaptureController> controller =
      session::DesktopCaptureController::create(rtc::RtcBindingClient(libraryEndpoint, binding));

  static protocol::RemoteSource source(const char* id, protocol::RemoteSourceKind kind) {
    protocol::RemoteSource::Fields fields;
    fields.id = id;
    fields.kind = kind;
    fields.name = "Source";
    return protocol::RemoteSource(fields);
  }
};

// Takes one stream through its whole life: standby, window 42, standby again, window 7 without
// frames, a missing display, and disposal. The steps build on each other, so their order matters,
// above all for the final generation.
TEST_F(ControllerThroughInterceptionTest, StandbySwitchPauseAndFailures) {
  auto prepared = loop.resultOf(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  auto sink = std::make_shared<LumaSink>();
  prepared.stream->videoTracks()[0]->source()->addSink(sink);
  loop.advance(200ms);
  EXPECT_FALSE(sink->lumas.empty());

  // The capture switches the prepared track to the window and returns the same stream, so sinks
  // already attached keep receiving.
  auto result = loop.resultOf(controller->capture(source("window:42", protocol::RemoteSourceKind::window), nullptr));
  EXPECT_TRUE(result.reusedStandby);
  EXPECT_EQ(result.stream, prepared.stream);
  // Cleared first, so that the list holds just the next frame, in window 42's size.
  sink->lumas.clear();
  sink->sizes.clear();
  backend->lastStream()->emitFrame(200);
  EXPECT_EQ(sink->sizes, (std::vector<std::pair<int, int>>{{800, 600}}));
  EXPECT_EQ(loop.resultOf(controller->activeCaptureFailure()), std::nullopt);

  loop.resultOf(controller->stopCapture());
  sink->sizes.clear();
  // Back to standby frames: 400 ms at one per 200 ms gives two.
  loop.advance(400ms);
  EXPECT_EQ(sink->sizes, (std::vector<std::pair<int, int>>(2, {640, 360})));

  // A window whose stream sends nothing: the capture succeeds, the failure
  // shows in the status the controller polls.
  loop.resultOf(controller->capture(source("window:7", protocol::RemoteSourceKind::window), nullptr));
  // No frame is emitted for window 7, and five seconds are enough for the capturer to report that.
  loop.advance(5s);
  auto failure = loop.resultOf(controller->activeCaptureFailure());
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->sourceId, "window:7");
  EXPECT_EQ(failure->failureReason, "first-frame-timeout");

  // A source that is gone: the controller sees the switch fail and the
  // track goes back to standby.
  EXPECT_THROW(
      loop.resultOf(controller->capture(source("display:9", protocol::RemoteSourceKind::display), nullptr)),
      PlatformException);
  // Five steps, one generation each: window 42, the stop, window 7, the failed display switch and
  // the return to standby.
  EXPECT_EQ(call("pldGetCaptureStatus"),
            R"({"schemaVersion":1,"generation":5,"state":"idle","sourceId":null,"failureReason":null})");
  // Disposing ends the track, whose stop handler clears capturer_.
  loop.resultOf(controller->dispose());
  EXPECT_EQ(interception->capturer(), nullptr);
}

}  // namespace
}  // namespace orvane::native::capture
