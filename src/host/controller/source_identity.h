// Whether a listed source is still the one that was selected: the same kind
// and id, and for a window the same owner, application and name.
#pragma once

#include "host/bridge_client/host_bridge_records.h"

namespace orvane::host {

bool hasSameSourceIdentity(const HostSource& selected, const HostSource& listed);

}  // namespace orvane::host
