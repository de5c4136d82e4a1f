// Every reason the host ever puts into a control acknowledgement.
#pragma once

namespace orvane::host::ack_reason {

// dispatchControl pairs this reason with the ignored disposition, while its other reasons go with
// a rejection.
inline constexpr const char* kDuplicate = "duplicate";
// Shared by several refusals: a session that is no longer current, remote control being
// unavailable, an application open without Screen Recording, and a message type the dispatcher has
// no branch for.
inline constexpr const char* kRemoteControlPaused = "remote-control-paused";
inline constexpr const char* kSystemUnavailable = "system-unavailable";
inline constexpr const char* kApplicationUnavailable = "application-unavailable";
inline constexpr const char* kApplicationOpenFailed = "application-open-failed";
inline constexpr const char* kInvalidThumbnailRequest = "invalid-thumbnail-request";
inline constexpr const char* kSourceUnavailable = "source-unavailable";
inline constexpr const char* kInvalidSource = "invalid-source";
inline constexpr const char* kCaptureFailed = "capture-failed";
inline constexpr const char* kNoSource = "no-source";
inline constexpr const char* kGeometryChanged = "geometry-changed";
inline constexpr const char* kInputFailed = "input-failed";
// Set by the message processor, not the dispatcher: the handler threw, or the message found the
// queue full and was not carried out later.
inline constexpr const char* kProcessingFailed = "processing-failed";

}  // namespace orvane::host::ack_reason
