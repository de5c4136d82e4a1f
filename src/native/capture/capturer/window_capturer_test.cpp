/*
 * Drives a WindowCapturer against a fake loop and a fake capture backend, and checks its status
 * map, log lines, metadata lines and the frames that reach a sink on the track's source. Time
 * passes only when a test advances the loop, so timeouts are checked to the millisecond. A test
 * begins an operation, runs the loop to let queued steps finish, then plays the stream's part by
 * emitting frames or ending the stream. Backend answers, stream starts and stream stops can be
 * held back and released later, which puts one operation in the middle of another. Whatever is
 * still held is released before the fixture goes away.
 */
#include "native/capture/capturer/window_capturer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "native/capture/capturer/capture_error.h"
#include "native/capture/fake/fake_capture_backend.h"

namespace orvane::native::capture {
namespace {

using namespace std::chrono_literals;

// Only the first byte of the picture is kept as luma. That is enough to identify a frame, because
// emitFrame(77) arrives here with luma 77.
struct SeenFrame {
  int width;
  int height;
  std::uint8_t luma;
};

// The lock is needed because a sink may be called from the stream's capture thread as well as from
// the loop.
class RecordingSink final : public rtc::VideoSink {
 public:
  void onFrame(const rtc::VideoFrame& frame) override {
    std::lock_guard lock(mutex);
    frames.push_back({frame.width, frame.height, (*frame.data)[0]});
  }
  // Hands over the recorded frames and leaves the list empty, so each call returns just what
  // arrived since the previous one. Tests also call it and ignore the result to discard earlier
  // frames.
  std::vector<SeenFrame> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(frames, {});
  }
  std::mutex mutex;
  std::vector<SeenFrame> frames;
};

// What a completion received: nothing yet, success, or an error text.
struct Outcome {
  bool called = false;
  // Counts the runs separately from called, so that a test can prove a completion did not run a
  // second time.
  int calls = 0;
  std::optional<std::string> error;
  // The returned function writes through this, so the Outcome must stay where it is until the
  // operation has completed.
  WindowCapturer::Completion completion() {
    return [this](std::exception_ptr e) {
      ++calls;
      called = true;
      if (e) error = describeCaptureError(e);
    };
  }
};

// Builds the whole expected map, so a comparison covers all five entries at once. An omitted
// sourceId or reason stays an empty Value, as in the idle status; a failed status needs both.
Value status(const char* state, std::int64_t generation, Value sourceId = {}, Value reason = {}) {
  return ValueMap{{"schemaVersion", 1},
                  {"generation", static_cast<long long>(generation)},
                  {"state", state},
                  {"sourceId", std::move(sourceId)},
                  {"failureReason", std::move(reason)}};
}

class WindowCapturerTest : public ::testing::Test {
  // Public: the rows of the transition table drive the fixture.
 public:
  WindowCapturerTest() {
    // The last two numbers are width and height. Window 42 is odd in both directions so that the
    // rounding of the frame size becomes visible, and id 99 is left out so that tests can ask for
    // a missing source.
    backend->content.windows = {{42, false, 0, 0, 1001, 701}, {7, false, 0, 0, 640, 480}};
    backend->content.displays = {{1, true, 0, 0, 1920, 1080}};
    source->addSink(sink);
    // The sinks for lines append to the fixture's vectors through this, and the clock always
    // answers 5 ns, so nothing here depends on real time.
    CaptureOutputs outputs{[this](const std::string& line) { log.push_back(line); },
                           [this](const std::string& line) { metadata.push_back(line); }, [] { return 5; }};
    capturer = WindowCapturer::create(backend, source, outputs);
  }

  // The destructor body runs before any member is destroyed, so completions released here can
  // still reach the log, the sink and the loop.
  ~WindowCapturerTest() override { releaseHeld(); }

  // Answers still held keep their capturers alive.
  void releaseHeld() {
    while (backend->releaseContent()) loop.runUntilIdle();
    // Streams come after the content answers, because an answered query may go on to create
    // another stream whose start or stop is held too.
    for (const auto& stream : backend->streams()) {
      stream->releaseStart();
      stream->releaseStop();
    }
    loop.runUntilIdle();
  }

  // Matches a complete line, not a part of one, so the window id and frame rate in the text are
  // checked as well.
  bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  // Starts window 42 and lets it reach "awaiting-first-frame".
  std::shared_ptr<FakeCaptureStream> startedWindow(std::uint32_t id = 42) {
    // The outcome is local, so the switch must complete within this call: id has to be in the
    // backend's content, and neither content answers nor stream starts, nor the stop of a previous
    // stream, may be held.
    Outcome outcome;
    capturer->switchToWindow(id, 30, outcome.completion());
    loop.runUntilIdle();
    EXPECT_TRUE(outcome.called && !outcome.error);
    return backend->lastStream();
  }

  // Declared first and therefore destroyed last, after the capturer that keeps a reference to its
  // loop.
  FakeLoop loop;
  std::shared_ptr<FakeCaptureBackend> backend = std::make_shared<FakeCaptureBackend>();
  std::shared_ptr<rtc::VideoTrackSource> source = std::make_shared<rtc::VideoTrackSource>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::vector<std::string> log;
  std::vector<std::string> metadata;
  std::shared_ptr<WindowCapturer> capturer;
};

// Generation 0 means that no operation has begun; the first switch, pause or stop makes it 1.
TEST_F(WindowCapturerTest, ANewCapturerIsIdle) { EXPECT_EQ(capturer->captureStatus(), status("idle", 0)); }

// Each row drives the capturer from a new state through one event and reads
// the status it ends in.
TEST_F(WindowCapturerTest, StatusTransitions) {
  // steps takes the fixture as an argument, so a row works on the backend and capturer installed
  // just before it runs. No row runs the loop after its last step unless it needs to: "a switch
  // begins" reads the status before any queued step.
  struct Row {
    const char* name;
    std::function<void(WindowCapturerTest&)> steps;
    Value expected;
  };
  const Row rows[] = {
      {"a switch begins", [](WindowCapturerTest& t) { t.capturer->switchToWindow(42, 30, [](std::exception_ptr) {}); },
       status("starting", 1, "window:42")},
      {"the stream started without a frame", [](WindowCapturerTest& t) { t.startedWindow(); },
       status("awaiting-first-frame", 1, "window:42")},
      {"the first frame arrived",
       [](WindowCapturerTest& t) { t.startedWindow()->emitFrame(); }, status("streaming", 1, "window:42")},
      {"a frame arrived before the start completed",
       [](WindowCapturerTest& t) {
         // Holding the start lets the frame come first. When the start then completes, it must not
         // take the state back from "streaming" to "awaiting-first-frame".
         t.backend->holdStreamStarts(true);
         t.capturer->switchToWindow(42, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
         t.backend->lastStream()->emitFrame();
         t.backend->lastStream()->releaseStart();
         t.loop.runUntilIdle();
       },
       status("streaming", 1, "window:42")},
      {"the source is missing",
       [](WindowCapturerTest& t) {
         t.capturer->switchToWindow(99, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
       },
       status("failed", 1, "window:99", "capture-operation-failed")},
      {"the content query failed",
       [](WindowCapturerTest& t) {
         t.backend->failContentOnce(std::make_exception_ptr(StateError("no display")));
         t.capturer->switchToDisplay(1, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
       },
       status("failed", 1, "display:1", "capture-operation-failed")},
      {"the stream refused the output",
       [](WindowCapturerTest& t) {
         t.backend->failMakeStreamWith(std::make_exception_ptr(StateError("no shared memory")));
         t.capturer->switchToWindow(42, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
       },
       status("failed", 1, "window:42", "capture-operation-failed")},
      {"the stream did not start",
       [](WindowCapturerTest& t) {
         t.backend->failStreamStartsWith(std::make_exception_ptr(StateError("BadWindow")));
         t.capturer->switchToWindow(42, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
       },
       status("failed", 1, "window:42", "capture-operation-failed")},
      {"ten seconds without completion",
       [](WindowCapturerTest& t) {
         // With the content answer held, the operation can't finish, so the ten-second watchdog is
         // what ends it.
         t.backend->holdContent();
         t.capturer->switchToWindow(42, 30, [](std::exception_ptr) {});
         t.loop.advance(10s);
       },
       status("failed", 1, "window:42", "operation-timeout")},
      {"five seconds without a frame",
       [](WindowCapturerTest& t) {
         t.startedWindow();
         t.loop.advance(5s);
       },
       status("failed", 1, "window:42", "first-frame-timeout")},
      {"the stream stopped by itself while streaming",
       [](WindowCapturerTest& t) {
         auto stream = t.startedWindow();
         stream->emitFrame();
         // The end of a stream is not an operation, so the generation stays 1 while the state
         // changes to "failed".
         stream->endByItself();
         t.loop.runUntilIdle();
       },
       status("failed", 1, "window:42", "stream-stopped")},
      {"a pause", [](WindowCapturerTest& t) {
         // The start is generation 1 and the pause is generation 2. The idle status no longer
         // names a source.
         t.startedWindow();
         t.capturer->pause([] {});
         t.loop.runUntilIdle();
       },
       status("idle", 2)},
      {"a stop", [](WindowCapturerTest& t) {
         t.startedWindow()->emitFrame();
         // The loop is not run afterwards: the status must already be idle when stop returns.
         t.capturer->stop([] {});
       },
       status("idle", 2)},
      {"a new switch after a failure",
       [](WindowCapturerTest& t) {
         // The failed switch is generation 1 and the next one is generation 2, whose status must
         // not carry over the old failure reason.
         t.capturer->switchToWindow(99, 30, [](std::exception_ptr) {});
         t.loop.runUntilIdle();
         t.startedWindow(7);
       },
       status("awaiting-first-frame", 2, "window:7")},
  };
  for (const auto& row : rows) {
    // Every row starts from a new capturer and backend.
    backend = std::make_shared<FakeCaptureBackend>();
    backend->content.windows = {{42, false, 0, 0, 1001, 701}, {7, false, 0, 0, 640, 480}};
    backend->content.displays = {{1, true, 0, 0, 1920, 1080}};
    // The source and the loop are shared by all rows; only the backend and the capturer are new.
    // Output is discarded because rows compare nothing but the status.
    capturer = WindowCapturer::create(
        backend, source, CaptureOutputs{[](const std::string&) {}, [](const std::string&) {}, [] { return 0; }});
    row.steps(*this);
    EXPECT_EQ(capturer->captureStatus(), row.expected) << row.name;
    // The status has to be read before this stop, which begins a generation of its own. Stopping
    // and releasing held answers keeps this row's timers and tasks from running when a later row
    // advances the same loop.
    capturer->stop([] {});
    releaseHeld();
  }
}

TEST_F(WindowCapturerTest, ASwitchStreamsTheWindowAtItsFrameSize) {
  Outcome outcome;
  capturer->switchToWindow(42, 30, outcome.completion());
  // The completion must not run inside the call, even though the fake backend holds nothing back.
  EXPECT_FALSE(outcome.called);
  loop.runUntilIdle();
  ASSERT_TRUE(outcome.called);
  EXPECT_FALSE(outcome.error);
  auto stream = backend->lastStream();
  // Odd sizes lose one pixel: 1001 x 701 becomes 1000 x 700.
  EXPECT_EQ(stream->configuration().width, 1000);
  EXPECT_EQ(stream->configuration().height, 700);
  EXPECT_EQ(stream->configuration().framesPerSecond, 30);
  EXPECT_TRUE(stream->configuration().showsCursor);
  EXPECT_TRUE(logged("PLD X11 window capture started: windowID=42 fps=30"));

  stream->emitFrame(77);
  stream->emitFrame(78);
  const auto frames = sink->taken();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].width, 1000);
  EXPECT_EQ(frames[0].luma, 77);
  EXPECT_TRUE(logged("PLD X11 first window frame: windowID=42"));
  // Five seconds later nothing fails: a frame arrived in time.
  loop.advance(6s);
  EXPECT_EQ(capturer->captureStatus(), status("streaming", 1, "window:42"));
}

// The frame rate is kept between 1 and 60. A 5120 x 2880 display is scaled by 0.75 to 3840 x 2160,
// which keeps its proportions.
TEST_F(WindowCapturerTest, FrameRatesAreClampedAndDisplaysFitTheLargestSize) {
  backend->content.displays = {{1, true, 0, 0, 5120, 2880}};
  // Each pass switches to the same display again and gets a new stream. The last pass asks for 24,
  // which is why the log line below says fps=24.
  for (const auto& [asked, used] : {std::pair{0, 1}, std::pair{120, 60}, std::pair{24, 24}}) {
    capturer->switchToDisplay(1, asked, [](std::exception_ptr) {});
    loop.runUntilIdle();
    EXPECT_EQ(backend->lastStream()->configuration().framesPerSecond, used);
  }
  EXPECT_EQ(backend->lastStream()->configuration().width, 3840);
  EXPECT_EQ(backend->lastStream()->configuration().height, 2160);
  backend->lastStream()->emitFrame();
  EXPECT_TRUE(logged("PLD X11 display capture started: fps=24"));
  EXPECT_TRUE(logged("PLD X11 first display frame"));
}

TEST_F(WindowCapturerTest, TheWatchdogFailsAStartThatDoesNotComplete) {
  backend->holdContent();
  Outcome outcome;
  capturer->switchToWindow(42, 30, outcome.completion());
  // 9999 ms is one short of the limit, and the next millisecond reaches exactly ten seconds.
  loop.advance(9999ms);
  EXPECT_FALSE(outcome.called);
  loop.advance(1ms);
  EXPECT_EQ(outcome.error, "The selected source did not start in time.");
  EXPECT_EQ(capturer->captureStatus(), status("failed", 1, "window:42", "operation-timeout"));
  // The late answer changes nothing and completes nobody a second time.
  backend->releaseContent();
  loop.runUntilIdle();
  EXPECT_EQ(outcome.calls, 1);
  // The operation had already failed when its content arrived, so the late answer must not lead to
  // a stream.
  EXPECT_EQ(backend->streams().size(), 0u);
  EXPECT_EQ(capturer->captureStatus(), status("failed", 1, "window:42", "operation-timeout"));
}

// The caller was told of success when the stream started, so this later failure shows only in the
// status. The five seconds count from that start.
TEST_F(WindowCapturerTest, TheFirstFrameTimeoutComesAfterTheCallerSucceeded) {
  auto stream = startedWindow();
  loop.advance(4999ms);
  EXPECT_EQ(capturer->captureStatus(), status("awaiting-first-frame", 1, "window:42"));
  loop.advance(1ms);
  EXPECT_EQ(capturer->captureStatus(), status("failed", 1, "window:42", "first-frame-timeout"));
  EXPECT_TRUE(stream->stopped());
  // A failed capturer delivers nothing, not even standby frames.
  stream->emitFrame();
  loop.advance(1s);
  EXPECT_TRUE(sink->taken().empty());
}

// The first release answers the first query, whose operation is already superseded, so its caller
// gets the stopped error while the second is still starting. The second release lets the second go
// on.
TEST_F(WindowCapturerTest, OverlappingSwitchesLeaveOnlyTheSecondInTheStatus) {
  backend->holdContent();
  Outcome first;
  Outcome second;
  capturer->switchToWindow(42, 30, first.completion());
  capturer->switchToDisplay(1, 30, second.completion());
  backend->releaseContent();
  loop.runUntilIdle();
  EXPECT_EQ(first.error, "Window capture was stopped.");
  EXPECT_FALSE(second.called);
  EXPECT_EQ(capturer->captureStatus(), status("starting", 2, "display:1"));
  backend->releaseContent();
  loop.runUntilIdle();
  EXPECT_TRUE(second.called && !second.error);
  EXPECT_EQ(capturer->captureStatus(), status("awaiting-first-frame", 2, "display:1"));
  // The first operation's watchdog is gone with it.
  loop.advance(10s);
  EXPECT_EQ(first.calls, 1);
  // Ten seconds is also long enough for the second operation's five-second wait for a frame, which
  // explains this failure.
  EXPECT_EQ(capturer->captureStatus(), status("failed", 2, "display:1", "first-frame-timeout"));
}

// The new stream is created only after the old one has reported its stop. Frames 11 and 13 come
// from the old stream during and after the switch and are dropped, which leaves 10 and 12.
TEST_F(WindowCapturerTest, ASwitchWaitsForThePreviousStreamToStop) {
  auto first = startedWindow();
  backend->holdStreamStops(true);
  first->emitFrame(10);
  Outcome outcome;
  capturer->switchToWindow(7, 30, outcome.completion());
  loop.runUntilIdle();
  // Frames of the old source no longer pass once the switch began.
  first->emitFrame(11);
  EXPECT_EQ(backend->streams().size(), 1u);
  first->releaseStop();
  loop.runUntilIdle();
  ASSERT_EQ(backend->streams().size(), 2u);
  backend->lastStream()->emitFrame(12);
  first->emitFrame(13);
  std::vector<int> lumas;
  for (const auto& f : sink->taken()) lumas.push_back(f.luma);
  EXPECT_EQ(lumas, (std::vector<int>{10, 12}));
  EXPECT_TRUE(outcome.called && !outcome.error);
}

TEST_F(WindowCapturerTest, APauseShowsStandbyFramesUntilTheNextSwitch) {
  auto stream = startedWindow();
  stream->emitFrame();
  sink->taken();
  bool paused = false;
  capturer->pause([&] { paused = true; });
  // The status turns idle inside the call, before the stream has stopped and before the completion
  // runs.
  EXPECT_EQ(capturer->captureStatus(), status("idle", 2));
  loop.runUntilIdle();
  EXPECT_TRUE(paused);
  EXPECT_TRUE(stream->stopped());
  EXPECT_TRUE(logged("PLD X11 window capture paused"));
  EXPECT_TRUE(logged("PLD reusable window track standby frames started"));
  // At once, then every 200 ms.
  auto frames = sink->taken();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 640);
  EXPECT_EQ(frames[0].height, 360);
  EXPECT_EQ(frames[0].luma, 0);
  loop.advance(1s);
  // One second holds five periods of 200 ms. The immediate frame was already taken above.
  EXPECT_EQ(sink->taken().size(), 5u);

  startedWindow(7);
  EXPECT_TRUE(logged("PLD reusable window track standby frames stopped"));
  loop.advance(1s);
  // The new stream emits nothing here, so any frame seen would be a standby frame from a timer
  // still running.
  EXPECT_TRUE(sink->taken().empty());
}

// Start, pause and switch are generations 1, 2 and 3. When the held stop is released, the pause
// still completes its caller but finds a newer generation and must not start standby frames over
// the new source.
TEST_F(WindowCapturerTest, APauseSupersededByASwitchStartsNoStandbyFrames) {
  auto stream = startedWindow();
  backend->holdStreamStops(true);
  bool paused = false;
  capturer->pause([&] { paused = true; });
  Outcome outcome;
  capturer->switchToWindow(7, 30, outcome.completion());
  loop.runUntilIdle();
  stream->releaseStop();
  loop.runUntilIdle();
  EXPECT_TRUE(paused);
  EXPECT_FALSE(capturer->standbyFramesRunning());
  EXPECT_TRUE(outcome.called && !outcome.error);
  EXPECT_EQ(capturer->captureStatus(), status("awaiting-first-frame", 3, "window:7"));
  loop.advance(1s);
  EXPECT_TRUE(sink->taken().empty());
}

// Without a stream there is no stop to wait for, yet the completion is still posted to the loop,
// so a caller never sees it run inside pause.
TEST_F(WindowCapturerTest, APauseWithoutAStreamCompletesOnALaterTurn) {
  bool paused = false;
  capturer->pause([&] { paused = true; });
  EXPECT_FALSE(paused);
  loop.runUntilIdle();
  EXPECT_TRUE(paused);
  EXPECT_EQ(capturer->captureStatus(), status("idle", 1));
  EXPECT_EQ(sink->taken().size(), 1u);
}

TEST_F(WindowCapturerTest, ADestroyedWindowEndsInStreamStopped) {
  auto stream = startedWindow();
  stream->emitFrame();
  stream->endByItself();
  loop.runUntilIdle();
  EXPECT_EQ(capturer->captureStatus(), status("failed", 1, "window:42", "stream-stopped"));
  EXPECT_TRUE(logged("PLD X11 selected capture stopped unexpectedly"));
  EXPECT_TRUE(stream->stopped());
}

// The report names the stream that ended, which lets the capturer tell the replaced stream from
// the one it is using now.
TEST_F(WindowCapturerTest, AnEndOfAStreamThatIsNoLongerCurrentIsIgnored) {
  auto first = startedWindow();
  startedWindow(7);
  first->endByItself();
  loop.runUntilIdle();
  EXPECT_EQ(capturer->captureStatus(), status("awaiting-first-frame", 2, "window:7"));
}

// The counters stay with their streams: after the switch the first remains at 1, and after the
// pause the second does too.
TEST_F(WindowCapturerTest, AKeyFrameRequestAsksOnlyTheCurrentStreamForAFreshFrame) {
  auto first = startedWindow();
  source->requestKeyFrame();
  EXPECT_EQ(first->frameRequests(), 1);
  auto second = startedWindow(7);
  source->requestKeyFrame();
  EXPECT_EQ(first->frameRequests(), 1);
  EXPECT_EQ(second->frameRequests(), 1);
  // Paused, the standby frames answer by themselves.
  capturer->pause([] {});
  loop.runUntilIdle();
  source->requestKeyFrame();
  EXPECT_EQ(second->frameRequests(), 1);
}

TEST_F(WindowCapturerTest, StopEndsEverythingAndLogsTheWindow) {
  auto stream = startedWindow();
  stream->emitFrame();
  sink->taken();
  bool stopped = false;
  capturer->stop([&] { stopped = true; });
  // No loop run is needed: the fake stream's stop is not held, so the completion has run by the
  // time stop returns.
  EXPECT_TRUE(stopped);
  EXPECT_TRUE(stream->stopped());
  EXPECT_TRUE(logged("PLD X11 window capture stopped: windowID=42"));
  stream->emitFrame();
  // Ten seconds covers the watchdog, the first-frame timeout and many standby periods, so any
  // timer left running would show up here.
  loop.advance(10s);
  EXPECT_TRUE(sink->taken().empty());
  EXPECT_EQ(capturer->captureStatus(), status("idle", 2));
}

// The start is released only after the stop has begun generation 2. Its caller must still be
// answered, with the stopped error, and the status must stay idle instead of becoming
// "awaiting-first-frame".
TEST_F(WindowCapturerTest, AStopDuringAStartCompletesTheStartAsStopped) {
  backend->holdStreamStarts(true);
  Outcome outcome;
  capturer->switchToWindow(42, 30, outcome.completion());
  loop.runUntilIdle();
  capturer->stop([] {});
  backend->lastStream()->releaseStart();
  loop.runUntilIdle();
  EXPECT_EQ(outcome.error, "Window capture was stopped.");
  EXPECT_TRUE(backend->lastStream()->stopped());
  EXPECT_EQ(capturer->captureStatus(), status("idle", 2));
}

TEST_F(WindowCapturerTest, StartErrorsReachTheCallerWithTheirOwnDescription) {
  backend->failStreamStartsWith(std::make_exception_ptr(StateError("The window could not be read.")));
  Outcome outcome;
  capturer->switchToWindow(42, 30, outcome.completion());
  loop.runUntilIdle();
  EXPECT_EQ(outcome.error, "The window could not be read.");
  Outcome missing;
  // Window 99 is not in the content, so this switch fails before it needs a stream and reports the
  // missing source, not the start error set above.
  capturer->switchToWindow(99, 30, missing.completion());
  loop.runUntilIdle();
  EXPECT_EQ(missing.error, "The selected source is no longer available.");
}

// The second argument says whether the frame is complete. An incomplete one is neither pushed nor
// allowed to move the state to "streaming".
TEST_F(WindowCapturerTest, IncompleteFramesAreNotDeliveredNorCountAsFirst) {
  auto stream = startedWindow();
  stream->emitFrame(50, false);
  EXPECT_TRUE(sink->taken().empty());
  EXPECT_EQ(capturer->captureStatus(), status("awaiting-first-frame", 1, "window:42"));
  stream->emitFrame(51, true);
  EXPECT_EQ(sink->taken().size(), 1u);
  EXPECT_EQ(capturer->captureStatus(), status("streaming", 1, "window:42"));
}

TEST_F(WindowCapturerTest, AMetadataLineIsWrittenForEveryChangeOfGeometry) {
  auto stream = startedWindow();
  stream->emitFrame();
  stream->emitFrame();
  // The second frame has the same geometry as the first, so it adds no line.
  ASSERT_EQ(metadata.size(), 1u);
  EXPECT_EQ(metadata[0],
            "Pellidor capture-frame-metadata "
            R"({"schemaVersion":1,"generation":1,"bufferWidth":1000,"bufferHeight":700,)"
            R"("contentRect":{"x":0.0,"y":0.0,"width":1000.0,"height":700.0},"contentScale":1.0,"scaleFactor":1.0})");
  // The values are x, y, width, height, content scale and scale factor, as the expected line below
  // shows.
  stream->emitFrame(128, true, FrameInformation{0.0, 174.0, 1000.0, 350.0, 0.5, 1.0});
  // JSON has no NaN or infinity. One bad coordinate turns the whole contentRect into null, while a
  // bad scale factor becomes null alone and the valid content scale is kept.
  stream->emitFrame(128, true, FrameInformation{0.0, NAN, 1000.0, 350.0, 0.5, INFINITY});
  ASSERT_EQ(metadata.size(), 3u);
  EXPECT_NE(metadata[1].find(R"("contentRect":{"x":0.0,"y":174.0,"width":1000.0,"height":350.0},"contentScale":0.5)"),
            std::string::npos);
  EXPECT_NE(metadata[2].find(R"("contentRect":null,"contentScale":0.5,"scaleFactor":null)"), std::string::npos);
  // A new operation writes its first frame's line again.
  startedWindow(42);
  backend->lastStream()->emitFrame();
  EXPECT_EQ(metadata.size(), 4u);
}

TEST_F(WindowCapturerTest, StandbyFramesStartOnceAndStopQuietly) {
  // Stopping when nothing runs must not write the "stopped" line.
  capturer->stopStandbyFrames();
  EXPECT_TRUE(log.empty());
  capturer->startStandbyFrames();
  capturer->startStandbyFrames();
  loop.advance(400ms);
  // One frame at once plus those at 200 ms and 400 ms make three. A second start that sent its own
  // frame or added a timer would give more.
  EXPECT_EQ(sink->taken().size(), 3u);
  EXPECT_EQ(std::count(log.begin(), log.end(), "PLD reusable window track standby frames started"), 1);
  capturer->stopStandbyFrames();
  capturer->stopStandbyFrames();
  EXPECT_EQ(std::count(log.begin(), log.end(), "PLD reusable window track standby frames stopped"), 1);
}

}  // namespace
}  // namespace orvane::native::capture
