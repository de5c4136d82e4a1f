// What the host tells the user about the Mac's safety state: why sharing
// stopped, and the title and description of the safety card.
#pragma once

#include <optional>
#include <string>

#include "host/bridge_client/host_bridge_records.h"

namespace orvane::host {

// Why sharing stopped, for the reason the Mac became unavailable.
std::string systemStoppedMessage(std::optional<HostSystemBlockReason> reason);

std::string systemSafetyTitle(const HostSystemStatus& status, bool resuming);

// remoteAccessEnabled: the user's intent survives the interruption, so the
// text says that access resumes by itself.
std::string systemSafetyDescription(const HostSystemStatus& status, bool resuming, bool remoteAccessEnabled);

}  // namespace orvane::host
