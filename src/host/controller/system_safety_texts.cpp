#include "host/controller/system_safety_texts.h"

namespace orvane::host {

std::string systemStoppedMessage(std::optional<HostSystemBlockReason> reason) {
  switch (reason.value_or(HostSystemBlockReason::unknown)) {
    case HostSystemBlockReason::screenLocked:
      return "Sharing stopped because this Mac was locked.";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Sharing stopped because this Mac went to sleep.";
    case HostSystemBlockReason::sessionInactive:
      return "Sharing stopped because this Mac switched users.";
    case HostSystemBlockReason::powerOff:
      return "Sharing stopped because this Mac is signing out or shutting down.";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Sharing stopped because Mac safety monitoring became unavailable.";
}

std::string systemSafetyTitle(const HostSystemStatus& status, bool resuming) {
  if (status.available && !resuming) return "Mac is available";
  if (resuming) return "Remote access is resuming";
  switch (status.reason.value_or(HostSystemBlockReason::unknown)) {
    case HostSystemBlockReason::screenLocked:
      return "Mac is locked";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Mac is sleeping";
    case HostSystemBlockReason::sessionInactive:
      return "Mac session is inactive";
    case HostSystemBlockReason::powerOff:
      return "Mac is signing out";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Sharing is paused for safety";
}

std::string systemSafetyDescription(const HostSystemStatus& status, bool resuming, bool remoteAccessEnabled) {
  if (status.available && !resuming) return "Sharing stops automatically if this Mac locks or sleeps.";
  if (resuming) return "Checking macOS permissions\u2026";
  const HostSystemBlockReason reason = status.reason.value_or(HostSystemBlockReason::unknown);
  if (remoteAccessEnabled) {
    switch (reason) {
      case HostSystemBlockReason::screenLocked:
        return "Remote access resumes automatically when you unlock this Mac.";
      case HostSystemBlockReason::deviceSleep:
      case HostSystemBlockReason::screensSleep:
        return "Remote access resumes automatically when this Mac wakes.";
      case HostSystemBlockReason::sessionInactive:
        return "Remote access resumes automatically when you switch back to this user.";
      case HostSystemBlockReason::powerOff:
        return "Sharing is unavailable while this Mac signs out.";
      case HostSystemBlockReason::unknown:
        break;
    }
  }
  switch (reason) {
    case HostSystemBlockReason::screenLocked:
      return "Unlock this Mac before starting a new share.";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Wake this Mac before starting a new share.";
    case HostSystemBlockReason::sessionInactive:
      return "Switch back to this user before starting a new share.";
    case HostSystemBlockReason::powerOff:
      return "Sharing is unavailable while this Mac signs out.";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Restart the app before sharing again.";
}

}  // namespace orvane::host
