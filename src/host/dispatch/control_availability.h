// Whether the host accepts remote input: what the phone is told in
// "control.availability", and the stricter test that remote input may be
// carried out now.
#pragma once

#include "host/bridge_client/host_bridge_records.h"
#include "protocol/remote_control_availability.h"

namespace orvane::host {

// The controller's state as far as remote control depends on it.
struct ControlConditions {
  HostPermissionState accessibility = HostPermissionState::unknown;
  bool busy = false;
  bool openingApplication = false;
  bool stopRequested = false;
  bool networkOnline = true;
  bool sessionConnected = false;
  bool dataChannelReady = false;
  bool systemAvailable = false;
  bool systemResuming = false;
};

// Missing Accessibility first, then a host operation; never a resume time.
protocol::RemoteControlAvailability controlAvailability(const ControlConditions& conditions);

// Every condition for carrying out remote input holds.
bool remoteControlAvailable(const ControlConditions& conditions);

}  // namespace orvane::host
