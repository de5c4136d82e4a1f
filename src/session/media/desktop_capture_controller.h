// Obtains and steers the video the host sends: one media stream with one
// video track, fed by the native capturer behind the WebRTC binding.
//
// The first display-media request creates the reusable track; every later
// change of source switches that same track in place over the binding's
// method channel, so the peer connection's video sender is never rebuilt.
// Stopping a capture returns the track to standby (black frames).
//
// One controller belongs to the host controller and is shared by its
// sessions. Operations that create, switch, pause or release streams run one
// at a time in call order, so two overlapping requests never ask the native
// side for two reusable tracks; a capture that is no longer wanted by the
// time its turn comes fails at once (its stillWanted answers false).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "protocol/remote_source.h"
#include "rtc/media_stream.h"
#include "rtc/rtc_binding.h"
#include "session/media/capture_turns.h"
#include "session/media/desktop_capture_result.h"

namespace orvane::session {

// Who prepared the controller's streams. Each preparation names a new owner;
// dispose(owner) releases the streams only while no later owner has
// prepared, so a late close of an old session never tears down what a newer
// session set up.
struct CaptureOwner {
  std::uint64_t value = 0;
  friend bool operator==(const CaptureOwner&, const CaptureOwner&) = default;
};

struct PreparedStandbyStream {
  CaptureOwner owner;
  // The reusable stream, or none when the native side cannot provide one.
  std::shared_ptr<rtc::MediaStream> stream;
};

class DesktopCaptureController : public std::enable_shared_from_this<DesktopCaptureController> {
 public:
  using StillWanted = std::function<bool()>;

  static constexpr std::int64_t kFrameRate = 30;
  static constexpr Duration kStatusTimeout = std::chrono::seconds(1);

  // The binding's library side: its method channel carries the capture
  // methods and its display-media requests reach the native capturer.
  static std::shared_ptr<DesktopCaptureController> create(rtc::RtcBindingClient binding);

  // The reusable stream (existing or newly requested) under a new owner.
  // A missing native handler or a channel error gives no stream; other
  // errors pass on.
  Future<PreparedStandbyStream> prepareStandbyStream();

  // Captures the source: switches the reusable track in place when there is
  // one, otherwise makes a display-media request of its own. stillWanted
  // answers false once the caller no longer wants this capture. StateError
  // "Capture was cancelled before it started.", "The selected source is no
  // longer available.", "The selected source could not be captured." or
  // "The selected source did not produce a video track"; channel errors pass
  // on unchanged after the reusable track went back to standby.
  Future<DesktopCaptureResult> capture(protocol::RemoteSource source, StillWanted stillWanted);

  // Ends the active capture: pauses the reusable track, or releases a stream
  // of its own.
  Future<void> stopCapture();

  // The sources, in order, that the native capturer can address.
  Future<std::vector<protocol::RemoteSource>> captureCapableSources(std::vector<protocol::RemoteSource> sources);

  // The native capturer's report of a failed active capture, or none. A
  // missing native handler gives none; a channel error and the 1 s
  // time-out pass on.
  Future<std::optional<DesktopCaptureFailure>> activeCaptureFailure();

  // Stops the active capture and releases the reusable stream; the
  // controller can be used again afterwards.
  Future<void> dispose();
  // As dispose(), but only while `owner` is the latest preparation's owner;
  // otherwise nothing happens.
  Future<void> dispose(CaptureOwner owner);

  // The stream whose track shows the selected source, or none.
  const std::shared_ptr<rtc::MediaStream>& activeStream() const { return activeStream_; }
  // The stream whose single track the native capturer keeps and switches.
  const std::shared_ptr<rtc::MediaStream>& reusableStream() const { return reusableStream_; }
  const std::optional<std::string>& activeSourceId() const { return activeSourceId_; }
  std::int64_t captureGeneration() const { return captureGeneration_; }
  // The owner of the latest preparation (value 0 before any).
  CaptureOwner currentOwner() const { return CaptureOwner{latestOwner_}; }

 private:
  explicit DesktopCaptureController(rtc::RtcBindingClient binding);

  Task<PreparedStandbyStream> runPrepareStandbyStream(CaptureOwner owner, CaptureTurns::Place place);
  Task<DesktopCaptureResult> runCapture(protocol::RemoteSource source, StillWanted stillWanted,
                                        CaptureTurns::Place place);
  Task<DesktopCaptureResult> switchInPlace(protocol::RemoteSource source, std::string nativeId,
                                           StillWanted stillWanted);
  Task<DesktopCaptureResult> requestOwnStream(protocol::RemoteSource source, std::string nativeId,
                                              StillWanted stillWanted);
  Task<void> runStopCapture(CaptureTurns::Place place);
  Task<void> runDispose(CaptureTurns::Place place);

  // Unserialised steps, called inside a turn.
  Task<void> stopActiveCapture();
  Task<void> deactivateReusableStream(std::shared_ptr<rtc::MediaStream> stream);
  static Task<void> disposeStream(std::shared_ptr<rtc::MediaStream> stream);

  rtc::RtcBindingClient binding_;
  CaptureTurns turns_;
  std::shared_ptr<rtc::MediaStream> activeStream_;
  std::shared_ptr<rtc::MediaStream> reusableStream_;
  std::optional<std::string> activeSourceId_;
  std::int64_t captureGeneration_ = 0;
  std::uint64_t latestOwner_ = 0;
};

}  // namespace orvane::session
