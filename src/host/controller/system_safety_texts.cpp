/*
 * Maps the system's block reason to fixed user-facing sentences. The title and description test
 * availability and resumption first and look at the reason only when the computer is blocked and
 * not resuming, so both strings describe the same situation. The two sleep reasons share their
 * wording throughout, and a missing reason is handled as unknown.
 */
#include "host/controller/system_safety_texts.h"

namespace orvane::host {

std::string systemStoppedMessage(std::optional<HostSystemBlockReason> reason) {
  // The switch has no default label, so a compiler that checks enum switches can point out a newly
  // added reason. Unknown breaks out to the final return.
  switch (reason.value_or(HostSystemBlockReason::unknown)) {
    case HostSystemBlockReason::screenLocked:
      return "Sharing stopped because this computer was locked.";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Sharing stopped because this computer went to sleep.";
    case HostSystemBlockReason::sessionInactive:
      return "Sharing stopped because this computer switched users.";
    case HostSystemBlockReason::powerOff:
      return "Sharing stopped because this computer is signing out or shutting down.";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Sharing stopped because this computer's safety monitoring became unavailable.";
}

std::string systemSafetyTitle(const HostSystemStatus& status, bool resuming) {
  // Resuming takes precedence over availability: with available true and resuming true this test
  // fails and the next line answers. Past both lines the status is known to be unavailable.
  if (status.available && !resuming) return "Computer is available";
  if (resuming) return "Remote access is resuming";
  switch (status.reason.value_or(HostSystemBlockReason::unknown)) {
    case HostSystemBlockReason::screenLocked:
      return "Computer is locked";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Computer is sleeping";
    case HostSystemBlockReason::sessionInactive:
      return "Computer session is inactive";
    case HostSystemBlockReason::powerOff:
      return "Computer is signing out";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Sharing is paused for safety";
}

std::string systemSafetyDescription(const HostSystemStatus& status, bool resuming, bool remoteAccessEnabled) {
  // Keep these two conditions in step with systemSafetyTitle, or the card could pair a title of
  // one state with the text of another.
  if (status.available && !resuming) return "Sharing stops automatically if this computer locks or sleeps.";
  if (resuming) return "Checking screen capture and input access\u2026";
  const HostSystemBlockReason reason = status.reason.value_or(HostSystemBlockReason::unknown);
  // With remote access enabled the text promises automatic resumption, except for powerOff, which
  // gets the same sentence in both switches.
  if (remoteAccessEnabled) {
    switch (reason) {
      case HostSystemBlockReason::screenLocked:
        return "Remote access resumes automatically when you unlock this computer.";
      case HostSystemBlockReason::deviceSleep:
      case HostSystemBlockReason::screensSleep:
        return "Remote access resumes automatically when this computer wakes.";
      case HostSystemBlockReason::sessionInactive:
        return "Remote access resumes automatically when you switch back to this user.";
      case HostSystemBlockReason::powerOff:
        return "Sharing is unavailable while this computer signs out.";
      // No promise is made without a known reason: this leaves the inner switch, passes through
      // the unknown case of the second one and ends at the advice to restart the app.
      case HostSystemBlockReason::unknown:
        break;
    }
  }
  // Reached when remote access is off, or when it is on and the reason is unknown. These texts ask
  // the user to act, since a new share has to be started by hand.
  switch (reason) {
    case HostSystemBlockReason::screenLocked:
      return "Unlock this computer before starting a new share.";
    case HostSystemBlockReason::deviceSleep:
    case HostSystemBlockReason::screensSleep:
      return "Wake this computer before starting a new share.";
    case HostSystemBlockReason::sessionInactive:
      return "Switch back to this user before starting a new share.";
    case HostSystemBlockReason::powerOff:
      return "Sharing is unavailable while this computer signs out.";
    case HostSystemBlockReason::unknown:
      break;
  }
  return "Restart the app before sharing again.";
}

}  // namespace orvane::host
