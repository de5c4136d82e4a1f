// What changed between two snapshots of the accessible tree, as the events
// a screen reader follows: objects added and removed, states turned on and
// off, new names, and the text of live regions to read out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "native/shell/accessibility/accessible_tree.h"

namespace orvane::shell {

struct AccessibleChange {
  enum class Kind { childAdded, childRemoved, stateChanged, nameChanged, announcement };
  Kind kind = Kind::stateChanged;
  // The object the event is about (for children: the parent).
  std::uint64_t source = kWindowNode;
  // childAdded, childRemoved: the child and its index in the parent.
  std::uint64_t child = kWindowNode;
  int index = 0;
  // stateChanged: the state and whether it is now on.
  AccessibleState state = AccessibleState::focused;
  bool on = false;
  // nameChanged: the new name; announcement: the text to read out.
  std::string text{};
  friend bool operator==(const AccessibleChange&, const AccessibleChange&) = default;
};

// Removals come first, then additions (parents before children), state and
// name changes, and last the announcements, so that a reader hears a live
// region once the objects it speaks of are there.
std::vector<AccessibleChange> changesBetween(const AccessibleTree& before, const AccessibleTree& after);

}  // namespace orvane::shell
