// The capture on a throwaway desktop (Xvfb + openbox), driven the way the
// library drives it: the desktop capture controller's requests through the
// real interception on the binding, the reusable track sent by a real peer
// connection and decoded by the answering test peer.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <mutex>

#include "core/async/asio_loop.h"
#include "core/async/timer.h"
#include "core/errors.h"
#include "native/capture/x11/bgrx_to_i420.h"
#include "native/capture/x11/x11_window_capture.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "rtc/testing/test_peers.h"
#include "session/media/desktop_capture_controller.h"

// Last: its macros would clash with the headers above.
#include <X11/Xlib.h>

// Allocations are traced with full stacks: GStreamer's threads run through
// GLib code without frame pointers, and only a full stack reaches the frames
// that the one-time allocations' suppressions name.
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::native::capture {
namespace {

using namespace std::chrono_literals;
using x11::testing::DesktopSession;
using x11::testing::TestWindowOptions;

// One frame reduced to its size, the Y, U and V of its centre and its timestamp, so that a long
// recording holds no frame buffers.
struct Seen {
  int width = 0;
  int height = 0;
  std::uint8_t y = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
  std::int64_t timestampNs = 0;
};

// Reads the centre pixel of a tightly packed I420 frame: the Y plane, then U, then V. For 320 x
// 240 the centre is (160, 120), at luma index 120 * 320 + 160 = 38560. The Y plane takes 76800
// bytes and each chroma plane 160 * 120 = 19200; the chroma offset is 60 * 160 + 80 = 9680, so U
// is at 86480 and V at 105680.
Seen centreOf(const rtc::VideoFrame& frame) {
  const auto& d = *frame.data;
  const int x = frame.width / 2;
  const int y = frame.height / 2;
  const std::size_t luma = static_cast<std::size_t>(frame.width) * frame.height;
  // Chroma rows are half as wide, rounded up: an odd width of 321 has 161 samples a row, and
  // rounding down would shift each row a little further.
  const std::size_t c = static_cast<std::size_t>(y / 2) * ((frame.width + 1) / 2) + x / 2;
  const std::size_t chroma = static_cast<std::size_t>((frame.width + 1) / 2) * ((frame.height + 1) / 2);
  return {frame.width, frame.height, d[static_cast<std::size_t>(y) * frame.width + x], d[luma + c],
          d[luma + chroma + c], frame.timestampNs};
}

// Remembers the centre of every frame that passes.
class Recorder final : public rtc::VideoSink {
 public:
  void onFrame(const rtc::VideoFrame& frame) override {
    // A frame that centreOf could not read is not counted either, so count() and the indexes taken
    // from it cover readable frames only.
    if (frame.format != rtc::PixelFormat::i420 || !frame.data) return;
    std::lock_guard lock(mutex_);
    seen_.push_back(centreOf(frame));
  }
  // Also a bookmark: taken before an action and given to since() later, it selects the frames that
  // came after. It stays valid because frames are only ever appended.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  // Copies under the lock, so the caller can go through the frames while more arrive. An index at
  // or past the end gives an empty list.
  std::vector<Seen> since(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < seen_.size() ? std::vector<Seen>(seen_.begin() + static_cast<std::ptrdiff_t>(index), seen_.end())
                                : std::vector<Seen>{};
  }
  // None until the first readable frame; callers check it, or wait for a count first, before they
  // dereference it.
  std::optional<Seen> last() {
    std::lock_guard lock(mutex_);
    if (seen_.empty()) return std::nullopt;
    return seen_.back();
  }

 private:
  // Frames are added on the thread that delivers them while the test reads from its own.
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Hands the reusable track's frames to the sending peer's track.
class Relay final : public rtc::VideoSink {
 public:
  explicit Relay(std::shared_ptr<rtc::VideoTrackSource> to) : to_(std::move(to)) {}
  // Passes the frame on at once, on the thread that delivered it.
  void onFrame(const rtc::VideoFrame& frame) override { to_->pushFrame(frame); }

 private:
  std::shared_ptr<rtc::VideoTrackSource> to_;
};

// The bytes are promoted to int before the subtraction, so 10 against 20 gives -10 and a distance
// of 10, with no wrap-around.
bool near(std::uint8_t value, std::uint8_t expected, int tolerance) { return std::abs(value - expected) <= tolerance; }

// The default tolerance leaves room for what encoding and decoding do to a flat colour; a test
// that reads undecoded frames can pass a tighter one.
bool isColour(const Seen& seen, YuvColor colour, int tolerance = 12) {
  return near(seen.y, colour.y, tolerance) && near(seen.u, colour.u, tolerance) && near(seen.v, colour.v, tolerance);
}

// Each cast keeps the low byte of the shifted value: 0x3366cc gives 0x33, then 0x3366 cut to 0x66,
// then 0xcc.
YuvColor yuvOfRgb(std::uint32_t rgb) {
  return yuvOf(static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
               static_cast<std::uint8_t>(rgb));
}

// Luma is bounded from above only, so both 0 and 16 pass as black; the chroma must lie near the
// neutral 128, which rules out dark colours.
bool isBlack(const Seen& seen) { return seen.y <= 24 && near(seen.u, 128, 12) && near(seen.v, 128, 12); }

// Builds the source as the controller receives it, with the X window id in decimal after
// "window:". The name is a fixed one and need not match the window's title.
protocol::RemoteSource windowSource(unsigned long id) {
  protocol::RemoteSource::Fields fields;
  fields.id = "window:" + std::to_string(id);
  fields.kind = protocol::RemoteSourceKind::window;
  fields.name = "Orvane Test";
  return protocol::RemoteSource(fields);
}

// The test's own connection to the desktop, to change what is captured.
class DesktopHand {
 public:
  explicit DesktopHand(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    // Throwing from the constructor keeps the destructor from running, so XCloseDisplay is never
    // given null.
    if (display_ == nullptr) throw std::runtime_error("no connection to " + display);
  }
  ~DesktopHand() { XCloseDisplay(display_); }
  DesktopHand(const DesktopHand&) = delete;
  DesktopHand& operator=(const DesktopHand&) = delete;

  // Fills the window with the colour 0xRRGGBB, as its own program paints.
  void paint(unsigned long window, std::uint32_t rgb) {
    // Setting the background changes nothing on screen by itself; clearing the window makes the
    // server paint it, and that drawing is what DAMAGE reports.
    XSetWindowBackground(display_, window, rgb);
    XClearWindow(display_, window);
    // Waits until the server has carried out the requests, so the repaint has happened when paint
    // returns; False keeps queued events.
    XSync(display_, False);
  }
  void movePointer(int x, int y) {
    // With None as the source window the move is unconditional, and with the root as the
    // destination x and y are screen coordinates, not offsets from the present place.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, x, y);
    XSync(display_, False);
  }

 private:
  Display* display_;
};

// A desktop session with the capture installed on a binding and a controller as its client. A test
// asks the controller for a capture, which reaches the interception through the binding, and
// watches the frames on the track and the lines in the log. Derived fixtures choose the pacing in
// their constructors, which run before SetUp reads it.
class X11WindowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<DesktopSession>(false);
    // The two ends talk to each other: the controller's client gets one, the binding the other.
    auto [library, native] = Messenger::createPair();
    libraryEndpoint = library;
    nativeEndpoint = native;
    binding = rtc::RtcBinding::create(native);
    X11CaptureBackendSettings settings;
    // Named explicitly, so the capture reads this session's X server whatever DISPLAY says in the
    // environment.
    settings.displayName = session->display();
    settings.pacing = pacing;
    CaptureOutputs outputs = CaptureOutputs::system();
    // Replaces only the log output and keeps the system's others. The lambda holds this, so the
    // interception must not outlive the fixture.
    outputs.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    };
    interception = registerX11WindowCapture(binding, settings, outputs);
    ASSERT_NE(interception, nullptr);
    controller = session::DesktopCaptureController::create(rtc::RtcBindingClient(libraryEndpoint, binding));
  }

  void TearDown() override {
    // The controller is null when SetUp stopped at its assertion. Disposing needs the loop to run,
    // and comes first, while the interception and the binding are still there to answer.
    if (controller) loop.runUntilComplete(controller->dispose());
    controller.reset();
    // The binding's handlers hold the interception and its backend, whose
    // connections must close before the X server goes.
    interception.reset();
    binding.reset();
    session.reset();
  }

  unsigned long startWindow(const TestWindowOptions& options) {
    session->startWindow(options);
    // The window manager lists its clients in the order they were first mapped, so the newest is
    // last. This relies on startWindow returning only once the window is listed.
    return session->rootWindowList("_NET_CLIENT_LIST").back();
  }

  // The reusable track, recorded from its preparation on.
  std::shared_ptr<Recorder> recordReusableTrack() {
    auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
    if (!prepared.stream) throw std::runtime_error("no reusable track");
    // Kept in the fixture for tests that go on to ask its source for key frames.
    track = prepared.stream->videoTracks().at(0);
    auto frames = std::make_shared<Recorder>();
    // Standby frames are recorded too, so a test of a capture should look only from the index that
    // capture() returns.
    track->source()->addSink(frames);
    return frames;
  }

  // Captures the source; the index of the first frame recorded after the
  // answer.
  std::size_t capture(const protocol::RemoteSource& source, Recorder& frames) {
    loop.runUntilComplete(controller->capture(source, nullptr));
    // Counted after the answer: standby frames and those of an earlier source lie below the index.
    return frames.count();
  }

  // The listing's first display.
  protocol::RemoteSource firstDisplay() {
    // A backend of its own, used just for the listing. It makes no streams, so its pacing has no
    // effect.
    X11CaptureBackend backend(X11CaptureBackendSettings{session->display(), "orvane.desktop", {}});
    std::optional<ShareableContent> content;
    backend.shareableContent([&](std::optional<ShareableContent> c, std::exception_ptr) { content = std::move(c); });
    if (!waitFor([&] { return content.has_value(); }) || content->displays.empty()) {
      throw std::runtime_error("no display listed");
    }
    protocol::RemoteSource::Fields fields;
    fields.id = "display:" + std::to_string(content->displays[0].id);
    fields.kind = protocol::RemoteSourceKind::display;
    fields.name = "Display";
    return protocol::RemoteSource(fields);
  }

  // Frames arrive on capture threads: the loop looks again every 10 ms.
  bool waitFor(const std::function<bool()>& done, Duration limit = 20s) {
    // The tick does nothing itself; it wakes the loop so that the condition is looked at again
    // even when no event of the loop's own is due. The timer lasts until this function returns.
    auto poll = Timer::periodic(10ms, [] {});
    return rtc::testing::runUntil(loop, done, limit);
  }

  // Compares whole lines, so the window id and the frame rate in an expected line must match
  // exactly.
  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  // How the capture paces its frames; set before SetUp.
  FramePacing pacing;
  // Declared before the objects that work on it, and so destroyed after them.
  AsioLoop loop;
  std::unique_ptr<DesktopSession> session;
  std::shared_ptr<Messenger> libraryEndpoint;
  std::shared_ptr<Messenger> nativeEndpoint;
  std::shared_ptr<rtc::RtcBinding> binding;
  std::shared_ptr<CaptureInterception> interception;
  std::shared_ptr<session::DesktopCaptureController> controller;
  // Null until recordReusableTrack has run.
  std::shared_ptr<rtc::MediaStreamTrack> track;
  std::mutex logMutex;
  std::vector<std::string> log;
};

// Follows the picture to the far end of a peer connection. The connection is negotiated once, on
// the standby track, and the window and the second standby must then come through without another
// negotiation, although the frame size changes each time.
TEST_F(X11WindowCaptureTest, ThePhoneSeesStandbyTheWindowAndStandbyAgain) {
  const auto blue = yuvOf(0x33, 0x66, 0xcc);
  const unsigned long window = startWindow({.title = "Capture Blue", .color = "3366cc", .width = 320, .height = 240});

  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  auto track = prepared.stream->videoTracks().at(0);

  rtc::testing::TestPeers peers(loop);
  peers.create();
  auto relay = std::make_shared<Relay>(peers.track->source());
  track->source()->addSink(relay);
  ASSERT_TRUE(peers.negotiate());
  ASSERT_TRUE(peers.waitConnected());
  // Waited for because the next lines index the first received track.
  ASSERT_TRUE(waitFor([&] { return !peers.phoneTracks.empty(); }));
  // Records what the receiving peer decoded, so the colours have been through the encoder and are
  // compared with the wide default tolerance.
  auto decoded = std::make_shared<Recorder>();
  peers.phoneTracks[0]->source()->addSink(decoded);

  // Standby: black 640 x 360.
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 640 && last->height == 360 && isBlack(*last);
  }));

  // The window, at its own size, in its colour.
  auto result = loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
  // The capture went into the track that was already negotiated, not into a new one.
  EXPECT_TRUE(result.reusedStandby);
  // Standby frames may still be on their way when the capture is answered; their size is
  // different, so they cannot satisfy this.
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 320 && last->height == 240 && isColour(*last, blue);
  })) << "last decoded " << decoded->last()->width << "x" << decoded->last()->height << " y" << int(decoded->last()->y);
  EXPECT_TRUE(logged("PLD X11 window capture started: windowID=" + std::to_string(window) + " fps=30"));
  EXPECT_TRUE(logged("PLD X11 first window frame: windowID=" + std::to_string(window)));
  // No failure is recorded while the window lives; the test that destroys its window waits for the
  // opposite.
  EXPECT_EQ(loop.runUntilComplete(controller->activeCaptureFailure()), std::nullopt);

  // Paused: black 640 x 360 again.
  loop.runUntilComplete(controller->stopCapture());
  // Stopping the capture does not silence the track: the receiver must go on getting frames, now
  // of the standby picture.
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 640 && last->height == 360 && isBlack(*last);
  }));
  EXPECT_TRUE(logged("PLD X11 window capture paused"));
  // The track goes on sending standby frames, so the relay is detached before the peers are
  // destroyed at the end of this scope.
  track->source()->removeSink(relay.get());
}

// Switches back and forth between two windows that differ in both size and colour, so a late frame
// of the old one shows in either check. One switch could pass by luck of timing; many give a late
// frame more chances to appear.
TEST_F(X11WindowCaptureTest, NoFrameOfTheOldSourceArrivesAfterASwitchIsAnswered) {
  const auto blue = yuvOf(0x33, 0x66, 0xcc);
  const auto red = yuvOf(0xcc, 0x33, 0x33);
  const unsigned long first =
      startWindow({.title = "Capture Blue", .color = "3366cc", .x = 0, .y = 0, .width = 320, .height = 240});
  const unsigned long second =
      startWindow({.title = "Capture Red", .color = "cc3333", .x = 400, .y = 0, .width = 480, .height = 360});
  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  auto frames = std::make_shared<Recorder>();
  // Recorded straight from the track, with no encoder between, which is what allows the tolerance
  // of 2 below.
  prepared.stream->videoTracks().at(0)->source()->addSink(frames);

  struct Target {
    unsigned long id;
    int width;
    int height;
    YuvColor colour;
  };
  const Target targets[] = {{first, 320, 240, blue}, {second, 480, 360, red}};
  for (int round = 0; round < 24; ++round) {
    // Even rounds take the first window and odd rounds the second, so after the opening round each
    // capture replaces the other window's.
    const Target& target = targets[round % 2];
    loop.runUntilComplete(controller->capture(windowSource(target.id), nullptr));
    // The line between old and new: frames of the old window recorded before this point are
    // allowed, later ones are not.
    const std::size_t answeredAt = frames->count();
    // Every frame from the answer on is the new window's (or none yet).
    ASSERT_TRUE(waitFor([&] { return frames->count() > answeredAt + 2; }, 10s)) << "round " << round;
    for (const auto& seen : frames->since(answeredAt)) {
      ASSERT_EQ(seen.width, target.width) << "round " << round;
      ASSERT_EQ(seen.height, target.height) << "round " << round;
      ASSERT_TRUE(isColour(seen, target.colour, 2)) << "round " << round << " y" << int(seen.y);
    }
  }
}

// Killing the program closes its X connection, and the server then destroys its window. The
// capture thread sees the DestroyNotify, ends the stream by itself and reports it, which must
// reach the controller as a failure.
TEST_F(X11WindowCaptureTest, ADestroyedWindowIsReportedAsStreamStopped) {
  x11::testing::ChildProcess& process = session->startWindow({.title = "Short Lived", .color = "33cc66"});
  const unsigned long window = session->rootWindowList("_NET_CLIENT_LIST").back();
  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
  // The first frame shows that the stream is running, so the kill tests the loss of a live capture
  // and not a failed start.
  ASSERT_TRUE(waitFor([&] { return logged("PLD X11 first window frame: windowID=" + std::to_string(window)); }));
  ::kill(process.pid(), SIGKILL);
  std::optional<session::DesktopCaptureFailure> failure;
  // The end is reported from the capture thread some time after the kill, so the controller is
  // asked again at each look.
  ASSERT_TRUE(waitFor([&] {
    failure = loop.runUntilComplete(controller->activeCaptureFailure());
    return failure.has_value();
  }));
  EXPECT_EQ(failure->sourceId, "window:" + std::to_string(window));
  EXPECT_EQ(failure->failureReason, "stream-stopped");
  EXPECT_TRUE(logged("PLD X11 selected capture stopped unexpectedly"));
}

// A window on another desktop is unmapped, so the listing leaves it out: the
// switch fails as for a window that is gone, and the track returns to standby.
TEST_F(X11WindowCaptureTest, AnUnmappedWindowIsNotShareable) {
  const unsigned long window = startWindow({.title = "Elsewhere", .color = "33cc66"});
  Display* display = XOpenDisplay(session->display().c_str());
  ASSERT_NE(display, nullptr);
  // A request to the window manager to move the window to desktop 1, the second when counted from
  // zero. The initializer zeroes the data fields that are not set here.
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_DESKTOP", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;
  event.xclient.data.l[1] = 2;
  // Sent to the root window with the substructure masks, because that is where a window manager
  // listens for such requests.
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // Sends the request without waiting for its effect; the window manager acts on it later, so the
  // map state is polled below.
  XFlush(display);
  bool unmapped = false;
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes attributes{};
    // The attributes must still be readable: the window has to exist and merely not be viewable,
    // which tells a moved window from a destroyed one.
    unmapped = XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsViewable;
    return unmapped;
  }));
  XCloseDisplay(display);

  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  try {
    loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
    // Records the failure without leaving the test, so the return to standby is checked as well.
    ADD_FAILURE() << "an unmapped window was captured";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "window_capture_switch_failed");
    EXPECT_EQ(e.details(), Value("The selected source is no longer available."));
  }
  // Attached only after the failed switch, so the frames it sees show what the track carries from
  // then on.
  auto frames = std::make_shared<Recorder>();
  prepared.stream->videoTracks().at(0)->source()->addSink(frames);
  ASSERT_TRUE(waitFor([&] {
    auto last = frames->last();
    return last && last->width == 640 && last->height == 360;
  }));
}

TEST_F(X11WindowCaptureTest, TheDisplayIsCapturedAtItsSize) {
  startWindow({.title = "On Screen", .color = "cc3333"});
  auto frames = recordReusableTrack();
  // Display ids come from the server, so the source is taken from the listing.
  const std::size_t before = capture(firstDisplay(), *frames);
  // Waits for at least four frames after the answer, and so for more than a single read of the
  // screen; last() then surely has a value.
  ASSERT_TRUE(waitFor([&] { return frames->count() > before + 3; }));
  auto last = frames->last();
  EXPECT_EQ(last->width, 1280);
  EXPECT_EQ(last->height, 800);
  EXPECT_TRUE(logged("PLD X11 display capture started: fps=30"));
}

// Nothing reads an unchanged window but the idle frame, one a second: after
// the frames of the start (the window may repaint once it is redirected),
// frames come at least half a second apart, and they keep coming.
TEST_F(X11WindowCaptureTest, AnUnchangedWindowSendsOnlyTheIdleFrame) {
  const unsigned long window = startWindow({.title = "Still", .color = "3366cc", .width = 320, .height = 240});
  auto frames = recordReusableTrack();
  const std::size_t first = capture(windowSource(window), *frames);
  // The gaps between frames, from the first of half a second or more onwards. Short gaps of the
  // start are dropped, but once a long one is found each later gap is kept, so a burst in mid-idle
  // is not hidden: 33, 40, 1000, 20 ms gives 1000 and 20, and the 20 fails the check below.
  auto idleGaps = [&] {
    std::vector<std::int64_t> gaps;
    const auto seen = frames->since(first);
    // Starts at the second frame, so none or one gives no gaps.
    for (std::size_t i = 1; i < seen.size(); ++i) {
      const std::int64_t gap = seen[i].timestampNs - seen[i - 1].timestampNs;
      if (!gaps.empty() || gap >= 500'000'000) gaps.push_back(gap);
    }
    return gaps;
  };
  // Four gaps take five frames, about four seconds at one a second; reaching them shows that idle
  // frames keep coming.
  ASSERT_TRUE(waitFor([&] { return idleGaps().size() >= 4; }, 30s));
  // Computed afresh, so gaps added since the wait are checked too.
  for (const std::int64_t gap : idleGaps()) EXPECT_GE(gap, 500'000'000);
}

// Frames that follow damage and no idle frame in sight: every frame a test
// sees after the first was brought by a change or a request.
class X11WindowCaptureWithoutIdleFramesTest : public X11WindowCaptureTest {
 protected:
  // An hour is far beyond the time limit of any wait here. The pacing mode keeps its default.
  X11WindowCaptureWithoutIdleFramesTest() { pacing.idlePeriod = std::chrono::hours(1); }
};

TEST_F(X11WindowCaptureWithoutIdleFramesTest, EveryRepaintOfTheWindowOrTheDisplayIsDelivered) {
  // The window covers the display; the pointer stays out of the centre that
  // is looked at.
  const unsigned long window =
      startWindow({.title = "Repainted", .color = "3366cc", .x = 0, .y = 0, .width = 1280, .height = 800});
  DesktopHand hand(session->display());
  // The pointer is drawn into the picture, so over the centre it would change the colour that is
  // compared.
  hand.movePointer(2, 2);
  auto frames = recordReusableTrack();
  // The same window fills both sources, so the same paints can be looked for at the centre of
  // either.
  const protocol::RemoteSource sources[] = {windowSource(window), firstDisplay()};
  // Each colour differs from the one before, so every paint changes the picture. The last is the
  // window's first colour again, which the second source's opening check expects.
  const std::uint32_t colours[] = {0xcc3333, 0x33cc66, 0xe0e020, 0x3366cc};
  for (const auto& source : sources) {
    capture(source, *frames);
    // The count is tested first, so last() is not dereferenced while nothing is recorded.
    ASSERT_TRUE(waitFor([&] { return frames->count() > 0 && isColour(*frames->last(), yuvOfRgb(0x3366cc)); }))
        << source.id();
    for (const std::uint32_t colour : colours) {
      // Taken before the paint, so the frame it brings cannot fall below the index.
      const std::size_t before = frames->count();
      hand.paint(window, colour);
      // Looks through all frames since then, because one read just before the paint may still
      // arrive with the old colour.
      ASSERT_TRUE(waitFor([&] {
        const auto seen = frames->since(before);
        return std::any_of(seen.begin(), seen.end(), [&](const Seen& s) { return isColour(s, yuvOfRgb(colour)); });
      })) << source.id() << " " << std::hex << colour;
    }
  }
}

// A moving pointer causes no damage. The capture thread finds the move by asking for the pointer's
// place once a frame interval, and this test fails if that stops.
TEST_F(X11WindowCaptureWithoutIdleFramesTest, ThePointerMovingOverAnUnchangedWindowIsDelivered) {
  const unsigned long window =
      startWindow({.title = "Pointed At", .color = "3366cc", .x = 0, .y = 0, .width = 320, .height = 240});
  DesktopHand hand(session->display());
  auto frames = recordReusableTrack();
  const std::size_t first = capture(windowSource(window), *frames);
  // The first frame must be in before the pointer moves, or it could be taken for the one a move
  // brings.
  ASSERT_TRUE(waitFor([&] { return frames->count() > first; }));
  for (int step = 1; step <= 3; ++step) {
    const std::size_t before = frames->count();
    // The steps go to (40, 30), (80, 60) and (120, 90): a new place each time, within the window's
    // 320 x 240.
    hand.movePointer(40 * step, 30 * step);
    ASSERT_TRUE(waitFor([&] { return frames->count() > before; })) << "step " << step;
  }
}

// Nothing is painted and nothing moves, so a new frame can come only from the request, which has
// to make the capture thread read the window again.
TEST_F(X11WindowCaptureWithoutIdleFramesTest, AKeyFrameRequestGetsAFreshFrameOfAnUnchangedWindow) {
  const unsigned long window = startWindow({.title = "Asked For", .color = "3366cc", .width = 320, .height = 240});
  auto frames = recordReusableTrack();
  const std::size_t first = capture(windowSource(window), *frames);
  ASSERT_TRUE(waitFor([&] { return frames->count() > first; }));
  // Each request waits for its frame before the next is made. The stream keeps a request as a
  // flag, so several made before the thread looks would bring just one frame.
  for (int request = 1; request <= 5; ++request) {
    const std::size_t before = frames->count();
    track->source()->requestKeyFrame();
    ASSERT_TRUE(waitFor([&] { return frames->count() > before; })) << "request " << request;
    EXPECT_TRUE(isColour(*frames->last(), yuvOfRgb(0x3366cc)));
  }
}

// The fixed timer (where the server lacks DAMAGE) reads an unchanged window
// at every frame interval.
class X11WindowCaptureOnTheTimerTest : public X11WindowCaptureTest {
 protected:
  // With the timer chosen no damage is watched, and the long idle period leaves the frame interval
  // as the one thing that brings frames.
  X11WindowCaptureOnTheTimerTest() { pacing = FramePacing{CapturePacing::timer, std::chrono::hours(1)}; }
};

TEST_F(X11WindowCaptureOnTheTimerTest, AnUnchangedWindowIsReadAgainAndAgain) {
  const unsigned long window = startWindow({.title = "Timed", .color = "3366cc", .width = 320, .height = 240});
  auto frames = recordReusableTrack();
  const std::size_t first = capture(windowSource(window), *frames);
  // At least 16 frames of a window that nothing repaints: about half a second's worth at 30 a
  // second.
  ASSERT_TRUE(waitFor([&] { return frames->count() > first + 15; }));
  // Each of the repeated reads must show the window's colour, not just the last.
  for (const auto& seen : frames->since(first)) EXPECT_TRUE(isColour(seen, yuvOfRgb(0x3366cc)));
}

}  // namespace
}  // namespace orvane::native::capture
