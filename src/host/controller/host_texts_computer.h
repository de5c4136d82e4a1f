// The user texts about this computer's own facilities: screen capture and
// input access, automatic startup, its secure storage and its safety
// monitoring. On X11 nothing grants capture or input per program: capture
// works when the display can be read, input when the X server offers XTEST.
#pragma once

namespace orvane::host {

inline constexpr const char* kAccessUnverifiedText = "Could not verify screen capture and input access.";
inline constexpr const char* kStoppedAccessUnverifiedText =
    "Sharing stopped because screen capture and input access could not be verified.";
inline constexpr const char* kRemoteControlLostText = "Remote control became unavailable. Viewing continues.";
inline constexpr const char* kStoppedCaptureLostText = "Sharing stopped because the screen can no longer be captured.";
inline constexpr const char* kCaptureUnavailableText =
    "The screen could not be captured. Start Orvane in an X11 session that can read its display.";
inline constexpr const char* kInputUnavailableText =
    "Remote control needs the X server's XTEST extension, which this display does not offer.";
inline constexpr const char* kStartupNotEnabledText =
    "Automatic startup could not be enabled. Review your desktop's startup applications and try again.";
inline constexpr const char* kStartupNotChangedText =
    "Automatic startup could not be changed. Review your desktop's startup applications and try again.";
inline constexpr const char* kStartupSettingsUnopenedText = "Startup applications settings could not be opened.";
inline constexpr const char* kMonitoringNotStartedText =
    "Sharing is unavailable because this computer's safety monitoring could not start.";
inline constexpr const char* kSecureStorageUnopenedText =
    "This computer could not open its secure device storage. Unlock the keyring when your desktop asks, then try "
    "again.";

}  // namespace orvane::host
