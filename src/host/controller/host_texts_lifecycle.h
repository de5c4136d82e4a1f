// The hosting lifecycle's user texts and its judgement of failed starts.
#pragma once

#include <exception>

namespace orvane::host {

inline constexpr const char* kConnectBeforeRemoteAccessText =
    "Connect this computer to the network before enabling remote access.";
inline constexpr const char* kIdentityUnavailableText = "The secure computer identity is unavailable.";
inline constexpr const char* kScreenRecordingRequiredText = "Screen capture access is required.";
inline constexpr const char* kRemoteActionFailedText = "A remote action could not be completed.";
inline constexpr const char* kControlDataUnverifiedText =
    "Remote control data could not be verified. Reconnect the phone.";
inline constexpr const char* kPairingRecoveryInProgressText =
    "Secure pairing recovery is still in progress. Try again shortly.";
inline constexpr const char* kPairedPhoneNoLongerAuthorizedText =
    "The paired phone is no longer authorized. Pair it again.";
inline constexpr const char* kPhoneDisconnectedText =
    "Your phone disconnected. This computer remains available on your account.";
inline constexpr const char* kAuthorizationRevokedText =
    "Sharing stopped because this remote session is no longer authorized.";
inline constexpr const char* kAuthorizationExpiredText =
    "Sharing stopped because this remote session expired. Start a new session to continue.";
inline constexpr const char* kStandbyChangedText = "The account standby changed before activation";
inline constexpr const char* kMonitorStoppedText =
    "This computer's safety monitoring stopped. Restart the app before sharing again.";

// Whether a failed start is worth another attempt: retried, not retried, or
// counted (retried until the fifth unclassified failure in a row).
enum class RetryDecision { retry, giveUp, counted };
RetryDecision classifyRemoteAccessFailure(std::exception_ptr error);

}  // namespace orvane::host
