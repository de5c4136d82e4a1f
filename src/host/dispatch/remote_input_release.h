// Letting go of remotely held keys and buttons, whenever hosting stops,
// the source changes or a session ends.
#pragma once

#include <memory>

#include "core/async/future.h"
#include "host/bridge_client/pellidor_host_bridge.h"

namespace orvane::host {

// A missing native side or a channel error is swallowed; other errors pass.
Future<void> releaseRemoteInputBestEffort(std::shared_ptr<PellidorHostBridge> bridge);

}  // namespace orvane::host
