// Opens an application the phone asked for, under a 10-second limit, checking
// before every step whether the open is still allowed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/clock.h"
#include "host/bridge_client/pellidor_host_bridge.h"

namespace orvane::host {

class HostApplicationLauncher {
 public:
  // The reason that forbids the open now, or none.
  using BlockReason = std::function<std::optional<std::string>()>;

  explicit HostApplicationLauncher(std::shared_ptr<PellidorHostBridge> bridge,
                                   Duration timeout = std::chrono::seconds(10));

  // None when the application was opened, else the acknowledgement reason.
  // Never fails: every failure is a reason. When the limit passes first the
  // answer is "application-open-failed" (after releasing input when the open
  // had already been asked for); the steps still running are dropped.
  Future<std::optional<std::string>> open(BlockReason blockReason, std::string bundleId) const;

 private:
  std::shared_ptr<PellidorHostBridge> bridge_;
  Duration timeout_;
};

}  // namespace orvane::host
