// Refuses repeated and older control messages. Pointer moves are ordered
// against everything; other messages only against other non-move messages,
// so a burst of moves never makes a click look old.
#pragma once

#include <cstdint>

#include "protocol/control_message.h"

namespace orvane::host {

class ControlSequenceGate {
 public:
  // Accepts and remembers the message's sequence, or refuses it.
  bool accept(const protocol::ControlMessage& message);
  // Forgets both marks; done for every new session.
  void reset();

  std::int64_t lastMoveSequence() const { return lastMoveSequence_; }
  std::int64_t lastOtherSequence() const { return lastOtherSequence_; }

 private:
  std::int64_t lastMoveSequence_ = -1;
  std::int64_t lastOtherSequence_ = -1;
};

}  // namespace orvane::host
