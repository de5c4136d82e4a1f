// What Orvane does before it ends, in this order: sharing is stopped through
// the library's own "stopSharing" (which closes the remote session), held
// remote input is released through the host bridge, and the diagnostic log
// is written out.
#pragma once

#include <memory>
#include <vector>

#include "core/channel/messenger.h"
#include "native/shell/main/orderly_shutdown.h"

namespace orvane::shell {

// library and native are the two ends of the executable's messenger pair.
std::vector<ShutdownStep> shutdownSteps(const std::shared_ptr<Messenger>& library,
                                        const std::shared_ptr<Messenger>& native);

}  // namespace orvane::shell
