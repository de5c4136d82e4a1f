// Everything the host application knows while a device session is open, as
// the screens read it. Only the HostController changes it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "host/bridge_client/host_bridge_records.h"
#include "host/controller/computer_display_name.h"
#include "host/shell_channels/host_launch_at_login_state.h"
#include "protocol/remote_application.h"
#include "protocol/remote_source.h"
#include "session/diagnostics/connection_diagnostics.h"
#include "session/records/pairing_record.h"
#include "session/records/room_ticket.h"
#include "session/webrtc/session_status.h"

namespace orvane::host {

struct HostControllerState {
  Duration standbyReconnectGrace = std::chrono::seconds(20);
  Duration authorizationCleanupTimeout = std::chrono::seconds(2);
  std::vector<Duration> recoveryDelays{std::chrono::seconds(1), std::chrono::seconds(3), std::chrono::seconds(10),
                                       std::chrono::seconds(30), std::chrono::seconds(60)};

  HostPermissionSnapshot permissions;
  std::vector<HostSource> sources;
  std::optional<std::vector<protocol::RemoteApplication>> applications;
  std::vector<std::pair<std::string, Bytes>> appIcons;
  std::optional<HostSource> selectedSource;
  std::optional<session::RoomTicket> ticket;
  std::optional<session::PairingCredential> pairing;
  std::optional<session::PairingCredential> pendingPairing;
  // Starting as unavailable keeps systemUsable() false until a status says otherwise. It also
  // makes a first available status given to handleSystemStatusSteps() count as a return, so the
  // wake checks run.
  HostSystemStatus systemStatus = HostSystemStatus::unavailable(HostSystemBlockReason::unknown);
  session::SessionStatus sessionStatus;
  session::ConnectionDiagnostics diagnostics = session::ConnectionDiagnostics::initial();
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::optional<std::string> sourceUnavailableNotice;
  std::optional<std::string> pairingSafetyCode;
  bool initialized = false;
  bool busy = false;
  bool networkOnline = true;
  // Set when the keychain load times out at start-up; a later retry that succeeds clears it again.
  bool secureStorageUnavailable = false;
  bool launchAtLoginUpdating = false;
  bool emergencyHotKeyAvailable = false;
  HostLaunchAtLoginState launchAtLoginState = HostLaunchAtLoginState::unavailable;
  std::optional<std::string> loadedDeviceId;
  bool identityLoaded = false;
  // Raised by every system pause that does not join a running one, and by a monitor failure, even
  // when no capture is active.
  std::int64_t captureGeneration = 0;
  std::int64_t sourceSnapshotGeneration = 0;
  std::int64_t sessionGeneration = 0;
  // Raised when the status changes and on a monitor failure. wakeSteps() keeps the value it
  // started with and compares it after its waits: a wake begun at 4 gives up once a lock has made
  // it 5.
  std::int64_t systemStatusGeneration = 0;
  std::int64_t recoveryDelayIndex = 0;
  std::int64_t consecutiveUnknownFailures = 0;
  // A stop asked for while an operation holds busy is noted here and in disableRemoteAccessOnStop,
  // then carried out when that operation ends, which clears both.
  bool stopRequested = false;
  bool disableRemoteAccessOnStop = false;
  bool pairingRefreshInFlight = false;
  bool bootstrapUsesHostKey = false;
  bool dataChannelReady = false;
  bool remoteAccessEnabled = false;
  bool standbyLocked = false;
  bool inAccountStandby = false;
  bool rotationJournalClear = false;
  // True from the return of availability until the wake checks are over. A new unavailable status
  // clears it, since the wake it belonged to no longer counts.
  bool systemResuming = false;
  bool disposed = false;
  bool openingApplication = false;
  bool sourcePollInFlight = false;
  std::string localDeviceName = kFallbackDeviceName;

  // The Mac may be used now: it is available and the checks after its
  // return have finished.
  bool systemUsable() const { return systemStatus.available && !systemResuming; }
};

}  // namespace orvane::host
