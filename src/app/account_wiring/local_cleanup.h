// What the device gate clears on this Mac when an account is signed out or
// deleted: the pending enrollment journal of the control server.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/async/future.h"
#include "platform/account_support/secure_store.h"

namespace orvane::app {

// The gate's local clean-up hook. A control server that is not an exact
// https origin, or a keychain failure, fails the hook, and the run stays at
// its clean-up step.
std::function<Future<void>(std::string accountId)> hostLocalCleanup(std::string controlServer,
                                                                    std::shared_ptr<platform::SecureStore> keychain);

}  // namespace orvane::app
