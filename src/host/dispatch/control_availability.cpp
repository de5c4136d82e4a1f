/*
 * Derives two answers from one set of conditions: the state reported to the phone, and the
 * yes-or-no test for carrying out input.
 */
#include "host/dispatch/control_availability.h"

namespace orvane::host {

protocol::RemoteControlAvailability controlAvailability(const ControlConditions& c) {
  // Permission is tested first, so a busy host without Accessibility reports the permission block;
  // an unknown permission counts as not granted.
  if (c.accessibility != HostPermissionState::granted) {
    return protocol::RemoteControlAvailability::blockedForPermission();
  }
  if (c.busy || c.openingApplication || c.stopRequested) {
    return protocol::RemoteControlAvailability::blockedByHostOperation();
  }
  return protocol::RemoteControlAvailability::accepting();
}

bool remoteControlAvailable(const ControlConditions& c) {
  // Stricter than controlAvailability: with the network offline this is false although the other
  // can still return accepting.
  return c.networkOnline && c.sessionConnected && c.dataChannelReady && c.systemAvailable && !c.systemResuming &&
         !c.busy && !c.openingApplication && !c.stopRequested && c.accessibility == HostPermissionState::granted;
}

}  // namespace orvane::host
