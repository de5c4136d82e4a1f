/*
 * Awaits the bridge's release of input and drops the two errors that mean the channel failed.
 */
#include "host/dispatch/remote_input_release.h"

#include "core/errors.h"

namespace orvane::host {

Future<void> releaseRemoteInputBestEffort(std::shared_ptr<PellidorHostBridge> bridge) {
  try {
    co_await bridge->releaseRemoteInput();
  } catch (const PlatformException&) {
  } catch (const MissingPluginException&) {
  }
}

}  // namespace orvane::host
