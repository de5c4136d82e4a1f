// What Orvane does before it ends, in this order: sharing is stopped through
// the library's own "stopSharing", held remote input is released through the
// host bridge, and then the library closes (its screens are disposed, which
// closes any session left, and its diagnostic log is written out).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/channel/messenger.h"
#include "native/shell/main/orderly_shutdown.h"

namespace orvane::shell {

// library and native are the two ends of the executable's messenger pair.
std::vector<ShutdownStep> shutdownSteps(const std::shared_ptr<Messenger>& library,
                                        const std::shared_ptr<Messenger>& native,
                                        std::function<Future<void>()> closeLibrary);

}  // namespace orvane::shell
