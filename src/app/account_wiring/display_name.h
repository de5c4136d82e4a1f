// This computer's name as it is registered with the account: what the
// native shell reports, else the host name, else "Computer", in the form
// registration accepts.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/async/future.h"
#include "core/channel/messenger.h"
#include "host/controller/computer_display_name.h"

namespace orvane::app {

using DisplayNameProvider = std::function<Future<std::string>()>;

// Each call asks the native shell through a short-lived client, which leaves
// the handler of the running controller in place.
DisplayNameProvider computerDisplayNameProvider(std::shared_ptr<Messenger> messenger,
                                                host::LocalHostName localHostName);

}  // namespace orvane::app
