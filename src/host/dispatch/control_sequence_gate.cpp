/*
 * Keeps two marks, each raised only by accepted messages of its own kind: after move 5, key 3
 * still passes but move 4 is refused.
 */
#include "host/dispatch/control_sequence_gate.h"

namespace orvane::host {

bool ControlSequenceGate::accept(const protocol::ControlMessage& message) {
  const std::int64_t sequence = message.sequence();
  if (message.type() == protocol::ControlType::pointerMove) {
    if (sequence <= lastMoveSequence_ || sequence <= lastOtherSequence_) return false;
    lastMoveSequence_ = sequence;
    return true;
  }
  if (sequence <= lastOtherSequence_) return false;
  lastOtherSequence_ = sequence;
  return true;
}

void ControlSequenceGate::reset() {
  // -1 lets sequence 0 pass next.
  lastMoveSequence_ = -1;
  lastOtherSequence_ = -1;
}

}  // namespace orvane::host
