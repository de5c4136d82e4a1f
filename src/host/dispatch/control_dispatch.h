// Decides, in a fixed order of checks, whether one control message of the
// phone is applied, ignored or rejected, and carries it out through the
// host. The host controller supplies its state and operations for the
// session the message arrived on.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "host/bridge_client/host_bridge_records.h"
#include "host/dispatch/remote_input_injection.h"
#include "protocol/control_acknowledgement.h"
#include "protocol/control_message.h"

namespace orvane::host {

// Most window thumbnails one source-list request may ask for.
inline constexpr std::size_t kMaximumThumbnailRequests = 8;

class ControlDispatchHost {
 public:
  virtual ~ControlDispatchHost() = default;

  // The session and session generation the message arrived for are still
  // the controller's (and it is not disposed, nor in or entering standby).
  virtual bool sessionCurrent() const = 0;
  // The controller's sequence gate.
  virtual bool acceptSequence(const protocol::ControlMessage& message) = 0;
  // The Mac is available and not resuming.
  virtual bool systemUsable() const = 0;
  virtual bool remoteControlAvailable() const = 0;
  virtual bool screenRecordingGranted() const = 0;
  virtual bool hasSession() const = 0;
  virtual std::vector<HostSource> sources() const = 0;
  virtual std::optional<protocol::RemoteSource> selectedSource() const = 0;
  virtual bool captureActive() const = 0;

  virtual Future<void> refreshSources() = 0;
  // Starts drawing and sending the thumbnails; not awaited.
  virtual void sendWindowThumbnails(std::vector<HostSource> windows) = 0;
  virtual Future<void> selectSource(HostSource source) = 0;
  // The whole application open (flag, availability, launcher, refresh);
  // none when it was opened, else the rejection reason.
  virtual Future<std::optional<std::string>> openApplication(std::string bundleId) = 0;
  virtual Future<InjectionOutcome> inject(const protocol::ControlMessage& message, std::string sourceId) = 0;
  virtual Future<void> applySystemStatus(HostSystemStatus status) = 0;
  virtual Future<void> releaseRemoteInput() = 0;
  virtual void showError(std::string text) = 0;
};

// Errors other than the native refusals pass to the caller (the processor
// answers them "processing-failed").
Future<protocol::ControlAcknowledgement> dispatchControl(std::shared_ptr<ControlDispatchHost> host,
                                                         protocol::ControlMessage message);

}  // namespace orvane::host
