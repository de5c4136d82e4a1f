// How the session sorts the signal types it receives and how it names them in
// its diagnostic records.
#pragma once

#include <string_view>

#include "protocol/signal_type.h"

namespace orvane::session {

// Signals that change the peer connection; handled one after another.
bool isOrderedSignal(protocol::SignalType type);
// Signals whose sending and receiving is recorded.
bool isRecoverySignal(protocol::SignalType type);
// The enumeration member's name, such as "hangUp".
std::string_view signalTypeName(protocol::SignalType type);

}  // namespace orvane::session
