/*
 * Puts two adapters over one controller, as when a new session starts before the old one has
 * closed, and checks that only the later one can release the shared stream.
 */
#include "session/media/desktop_session_video_capture.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "core/channel/messenger.h"
#include "session/media/fake/fake_native_capturer.h"

namespace orvane::session {
namespace {

TEST(DesktopSessionVideoCaptureTest, GivesASessionTheControllersStreamsAndOwnerTiedDisposal) {
  FakeLoop loop;
  auto [library, native] = Messenger::createPair();
  auto binding = rtc::RtcBinding::create(native);
  FakeNativeCapturer capturer(binding);
  auto controller = DesktopCaptureController::create(rtc::RtcBindingClient(library, binding));
  DesktopSessionVideoCapture older(controller);
  DesktopSessionVideoCapture newer(controller);

  // The order matters: the second preparation reuses the stream but becomes the latest owner.
  auto olderStandby = loop.resultOf(older.prepareStandbyStream());
  auto newerStandby = loop.resultOf(newer.prepareStandbyStream());
  ASSERT_TRUE(newerStandby.stream);
  EXPECT_EQ(newer.reusableStream(), newerStandby.stream);

  protocol::RemoteSource::Fields fields;
  fields.id = "window:12";
  fields.name = "Notes";
  auto result = loop.resultOf(newer.capture(protocol::RemoteSource(fields), [] { return true; }));
  EXPECT_TRUE(result.reusedStandby);
  EXPECT_EQ(newer.activeStream(), result.stream);

  // The older number is outdated by now, so the newer adapter's capture carries on; the next
  // disposal, with the latest number, stops the track.
  loop.resultOf(older.dispose(olderStandby.owner));
  EXPECT_EQ(controller->activeStream(), result.stream) << "a stale owner releases nothing";
  loop.resultOf(newer.dispose(newerStandby.owner));
  EXPECT_FALSE(controller->reusableStream());
  EXPECT_EQ(capturer.tracksStopped(), 1);
}

}  // namespace
}  // namespace orvane::session
