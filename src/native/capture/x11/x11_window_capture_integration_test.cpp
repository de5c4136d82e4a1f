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

struct Seen {
  int width = 0;
  int height = 0;
  std::uint8_t y = 0;
  std::uint8_t u = 0;
  std::uint8_t v = 0;
};

Seen centreOf(const rtc::VideoFrame& frame) {
  const auto& d = *frame.data;
  const int x = frame.width / 2;
  const int y = frame.height / 2;
  const std::size_t luma = static_cast<std::size_t>(frame.width) * frame.height;
  const std::size_t c = static_cast<std::size_t>(y / 2) * ((frame.width + 1) / 2) + x / 2;
  const std::size_t chroma = static_cast<std::size_t>((frame.width + 1) / 2) * ((frame.height + 1) / 2);
  return {frame.width, frame.height, d[static_cast<std::size_t>(y) * frame.width + x], d[luma + c],
          d[luma + chroma + c]};
}

// Remembers the centre of every frame that passes.
class Recorder final : public rtc::VideoSink {
 public:
  void onFrame(const rtc::VideoFrame& frame) override {
    if (frame.format != rtc::PixelFormat::i420 || !frame.data) return;
    std::lock_guard lock(mutex_);
    seen_.push_back(centreOf(frame));
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  std::vector<Seen> since(std::size_t index) {
    std::lock_guard lock(mutex_);
    return index < seen_.size() ? std::vector<Seen>(seen_.begin() + static_cast<std::ptrdiff_t>(index), seen_.end())
                                : std::vector<Seen>{};
  }
  std::optional<Seen> last() {
    std::lock_guard lock(mutex_);
    if (seen_.empty()) return std::nullopt;
    return seen_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Hands the reusable track's frames to the sending peer's track.
class Relay final : public rtc::VideoSink {
 public:
  explicit Relay(std::shared_ptr<rtc::VideoTrackSource> to) : to_(std::move(to)) {}
  void onFrame(const rtc::VideoFrame& frame) override { to_->pushFrame(frame); }

 private:
  std::shared_ptr<rtc::VideoTrackSource> to_;
};

bool near(std::uint8_t value, std::uint8_t expected, int tolerance) { return std::abs(value - expected) <= tolerance; }

bool isColour(const Seen& seen, YuvColor colour, int tolerance = 12) {
  return near(seen.y, colour.y, tolerance) && near(seen.u, colour.u, tolerance) && near(seen.v, colour.v, tolerance);
}

bool isBlack(const Seen& seen) { return seen.y <= 24 && near(seen.u, 128, 12) && near(seen.v, 128, 12); }

protocol::RemoteSource windowSource(unsigned long id) {
  protocol::RemoteSource::Fields fields;
  fields.id = "window:" + std::to_string(id);
  fields.kind = protocol::RemoteSourceKind::window;
  fields.name = "Orvane Test";
  return protocol::RemoteSource(fields);
}

class X11WindowCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session = std::make_unique<DesktopSession>(false);
    auto [library, native] = Messenger::createPair();
    libraryEndpoint = library;
    nativeEndpoint = native;
    binding = rtc::RtcBinding::create(native);
    X11CaptureBackendSettings settings;
    settings.displayName = session->display();
    CaptureOutputs outputs = CaptureOutputs::system();
    outputs.log = [this](const std::string& line) {
      std::lock_guard lock(logMutex);
      log.push_back(line);
    };
    interception = registerX11WindowCapture(binding, settings, outputs);
    ASSERT_NE(interception, nullptr);
    controller = session::DesktopCaptureController::create(rtc::RtcBindingClient(libraryEndpoint, binding));
  }

  void TearDown() override {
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
    return session->rootWindowList("_NET_CLIENT_LIST").back();
  }

  // Frames arrive on capture threads: the loop looks again every 10 ms.
  bool waitFor(const std::function<bool()>& done, Duration limit = 20s) {
    auto poll = Timer::periodic(10ms, [] {});
    return rtc::testing::runUntil(loop, done, limit);
  }

  bool logged(const std::string& line) {
    std::lock_guard lock(logMutex);
    return std::find(log.begin(), log.end(), line) != log.end();
  }

  AsioLoop loop;
  std::unique_ptr<DesktopSession> session;
  std::shared_ptr<Messenger> libraryEndpoint;
  std::shared_ptr<Messenger> nativeEndpoint;
  std::shared_ptr<rtc::RtcBinding> binding;
  std::shared_ptr<CaptureInterception> interception;
  std::shared_ptr<session::DesktopCaptureController> controller;
  std::mutex logMutex;
  std::vector<std::string> log;
};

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
  ASSERT_TRUE(waitFor([&] { return !peers.phoneTracks.empty(); }));
  auto decoded = std::make_shared<Recorder>();
  peers.phoneTracks[0]->source()->addSink(decoded);

  // Standby: black 640 x 360.
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 640 && last->height == 360 && isBlack(*last);
  }));

  // The window, at its own size, in its colour.
  auto result = loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
  EXPECT_TRUE(result.reusedStandby);
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 320 && last->height == 240 && isColour(*last, blue);
  })) << "last decoded " << decoded->last()->width << "x" << decoded->last()->height << " y" << int(decoded->last()->y);
  EXPECT_TRUE(logged("PLD X11 window capture started: windowID=" + std::to_string(window) + " fps=30"));
  EXPECT_TRUE(logged("PLD X11 first window frame: windowID=" + std::to_string(window)));
  EXPECT_EQ(loop.runUntilComplete(controller->activeCaptureFailure()), std::nullopt);

  // Paused: black 640 x 360 again.
  loop.runUntilComplete(controller->stopCapture());
  ASSERT_TRUE(waitFor([&] {
    auto last = decoded->last();
    return last && last->width == 640 && last->height == 360 && isBlack(*last);
  }));
  EXPECT_TRUE(logged("PLD X11 window capture paused"));
  track->source()->removeSink(relay.get());
}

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
  prepared.stream->videoTracks().at(0)->source()->addSink(frames);

  struct Target {
    unsigned long id;
    int width;
    int height;
    YuvColor colour;
  };
  const Target targets[] = {{first, 320, 240, blue}, {second, 480, 360, red}};
  for (int round = 0; round < 24; ++round) {
    const Target& target = targets[round % 2];
    loop.runUntilComplete(controller->capture(windowSource(target.id), nullptr));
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

TEST_F(X11WindowCaptureTest, ADestroyedWindowIsReportedAsStreamStopped) {
  x11::testing::ChildProcess& process = session->startWindow({.title = "Short Lived", .color = "33cc66"});
  const unsigned long window = session->rootWindowList("_NET_CLIENT_LIST").back();
  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
  ASSERT_TRUE(waitFor([&] { return logged("PLD X11 first window frame: windowID=" + std::to_string(window)); }));
  ::kill(process.pid(), SIGKILL);
  std::optional<session::DesktopCaptureFailure> failure;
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
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "_NET_WM_DESKTOP", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;
  event.xclient.data.l[1] = 2;
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
  bool unmapped = false;
  ASSERT_TRUE(waitFor([&] {
    XWindowAttributes attributes{};
    unmapped = XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsViewable;
    return unmapped;
  }));
  XCloseDisplay(display);

  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  ASSERT_NE(prepared.stream, nullptr);
  try {
    loop.runUntilComplete(controller->capture(windowSource(window), nullptr));
    ADD_FAILURE() << "an unmapped window was captured";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.code(), "window_capture_switch_failed");
    EXPECT_EQ(e.details(), Value("The selected source is no longer available."));
  }
  auto frames = std::make_shared<Recorder>();
  prepared.stream->videoTracks().at(0)->source()->addSink(frames);
  ASSERT_TRUE(waitFor([&] {
    auto last = frames->last();
    return last && last->width == 640 && last->height == 360;
  }));
}

TEST_F(X11WindowCaptureTest, TheDisplayIsCapturedAtItsSize) {
  startWindow({.title = "On Screen", .color = "cc3333"});
  auto prepared = loop.runUntilComplete(controller->prepareStandbyStream());
  auto frames = std::make_shared<Recorder>();
  prepared.stream->videoTracks().at(0)->source()->addSink(frames);
  const std::size_t before = frames->count();
  // The listing's display id.
  X11CaptureBackend backend(X11CaptureBackendSettings{session->display(), "orvane.desktop"});
  std::optional<ShareableContent> content;
  backend.shareableContent([&](std::optional<ShareableContent> c, std::exception_ptr) { content = std::move(c); });
  ASSERT_TRUE(waitFor([&] { return content.has_value(); }));
  ASSERT_FALSE(content->displays.empty());
  protocol::RemoteSource::Fields fields;
  fields.id = "display:" + std::to_string(content->displays[0].id);
  fields.kind = protocol::RemoteSourceKind::display;
  fields.name = "Display";
  loop.runUntilComplete(controller->capture(protocol::RemoteSource(fields), nullptr));
  ASSERT_TRUE(waitFor([&] { return frames->count() > before + 3; }));
  auto last = frames->last();
  EXPECT_EQ(last->width, 1280);
  EXPECT_EQ(last->height, 800);
  EXPECT_TRUE(logged("PLD X11 display capture started: fps=30"));
}

}  // namespace
}  // namespace orvane::native::capture
