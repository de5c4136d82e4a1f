/*
 * Passes preparation and capture on to the shared controller and repacks the awaited results in
 * the session's own types, with the owner reduced to its bare number.
 */
#include "session/media/desktop_session_video_capture.h"

namespace orvane::session {

Future<SessionStandbyStream> DesktopSessionVideoCapture::prepareStandbyStream() {
  return toSession(controller_->prepareStandbyStream());
}

Future<SessionCaptureResult> DesktopSessionVideoCapture::capture(protocol::RemoteSource source,
                                                                 std::function<bool()> stillWanted) {
  return toSession(controller_->capture(std::move(source), std::move(stillWanted)));
}

// The future is taken by value, so the coroutine keeps its own copy while it waits and does not
// depend on the caller's.
Task<SessionStandbyStream> DesktopSessionVideoCapture::toSession(Future<PreparedStandbyStream> prepared) {
  auto standby = co_await prepared;
  co_return SessionStandbyStream{standby.owner.value, std::move(standby.stream)};
}

Task<SessionCaptureResult> DesktopSessionVideoCapture::toSession(Future<DesktopCaptureResult> captured) {
  auto result = co_await captured;
  co_return SessionCaptureResult{std::move(result.stream), result.reusedStandby};
}

}  // namespace orvane::session
