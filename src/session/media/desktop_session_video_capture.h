// The host controller's DesktopCaptureController as the capture control a
// WebRtcSession uses.
#pragma once

#include <memory>

#include "session/media/desktop_capture_controller.h"
#include "session/webrtc/session_video_capture.h"

namespace orvane::session {

// Adapts a shared controller to the session's interface and keeps no capture state itself.
// Sessions with separate adapters over one controller see the same active and reusable streams;
// only their owner numbers tell them apart.
class DesktopSessionVideoCapture final : public SessionVideoCapture {
 public:
  explicit DesktopSessionVideoCapture(std::shared_ptr<DesktopCaptureController> controller)
      : controller_(std::move(controller)) {}

  Future<SessionStandbyStream> prepareStandbyStream() override;
  Future<SessionCaptureResult> capture(protocol::RemoteSource source, std::function<bool()> stillWanted) override;
  Future<void> stopCapture() override { return controller_->stopCapture(); }
  std::shared_ptr<rtc::MediaStream> activeStream() const override { return controller_->activeStream(); }
  std::shared_ptr<rtc::MediaStream> reusableStream() const override { return controller_->reusableStream(); }
  // Rebuilds the owner from the number that prepareStandbyStream gave out. A number that is no
  // longer the latest releases nothing.
  Future<void> dispose(std::uint64_t owner) override { return controller_->dispose(CaptureOwner{owner}); }

  const std::shared_ptr<DesktopCaptureController>& controller() const { return controller_; }

 private:
  // Static, so a conversion still waiting for its result does not refer to this adapter.
  static Task<SessionStandbyStream> toSession(Future<PreparedStandbyStream> prepared);
  static Task<SessionCaptureResult> toSession(Future<DesktopCaptureResult> captured);

  std::shared_ptr<DesktopCaptureController> controller_;
};

}  // namespace orvane::session
