// What the host screen needs of the controller of one device session: its
// state to show, the texts and links derived from it, and the operations the
// dashboard's buttons and switches start. The application's implementation
// forwards to HostController; screen tests drive a fake.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "host/controller/host_controller_state.h"
#include "session/records/room_ticket.h"
#include "ui/change_notifier.h"

namespace orvane::host {

class HostDashboardController {
 public:
  virtual ~HostDashboardController() = default;

  // Notifies after every change of the state below.
  virtual std::shared_ptr<ui::Listenable> listenable() = 0;
  virtual const HostControllerState& state() const = 0;
  // Whether the capture has an active stream.
  virtual bool captureActive() const = 0;
  virtual std::string systemSafetyTitle() const = 0;
  virtual std::string systemSafetyDescription() const = 0;
  // The room whose pairing card shows, if any.
  virtual std::optional<session::RoomTicket> activeTicket() const = 0;
  virtual std::optional<std::string> pairingUri() const = 0;
  // The paired phone's name inside sentences, and as a label.
  virtual std::string pairedClientName() const = 0;
  virtual std::string pairedClientLabel() const = 0;

  virtual Future<void> initialize() = 0;
  virtual void dispose() = 0;

  virtual Future<void> startHosting() = 0;
  virtual Future<void> stopRemoteAccessFromThisMac() = 0;
  virtual Future<void> resumeEnabledRemoteAccess() = 0;
  virtual Future<void> restartRemoteAccess() = 0;

  virtual Future<void> setLaunchAtLogin(bool enabled) = 0;
  virtual Future<void> openLoginItemsSettings() = 0;
  virtual Future<void> requestScreenRecording() = 0;
  virtual Future<void> requestAccessibility() = 0;
  virtual Future<void> refreshAfterAppResume() = 0;
  virtual Future<void> refreshLaunchAtLoginState() = 0;
  virtual Future<void> refreshNetworkPath() = 0;

  virtual Future<void> confirmPendingPairing() = 0;
  virtual Future<void> rejectPendingPairing() = 0;
  virtual Future<void> forgetPairedClient() = 0;

  virtual void clearNotice() = 0;
  virtual void clearSourceUnavailable() = 0;
  virtual void clearError() = 0;
  virtual Future<void> retrySecureStorage() = 0;
};

}  // namespace orvane::host
