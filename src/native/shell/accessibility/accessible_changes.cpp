/*
 * Compares two snapshots by node id in two passes. The first goes through the old map and finds
 * what left; the second walks the new tree for additions, state changes and new names, and keeps
 * live text in a list of its own that is appended at the end. The new tree must hold the window's
 * node and every child id it lists, as at() throws otherwise.
 */
#include "native/shell/accessibility/accessible_changes.h"

#include <algorithm>

namespace orvane::shell {
namespace {

using Kind = AccessibleChange::Kind;

int indexIn(const AccessibleTree& tree, std::uint64_t parent, std::uint64_t child) {
  const auto& children = tree.nodes.at(parent).children;
  return static_cast<int>(std::find(children.begin(), children.end(), child) - children.begin());
}

// Whether the node is in both trees under the same parent.
bool stayed(const AccessibleTree& before, const AccessibleTree& after, std::uint64_t id) {
  const AccessibleNode* was = before.find(id);
  const AccessibleNode* is = after.find(id);
  return was && is && was->parent == is->parent;
}

}  // namespace

std::vector<AccessibleChange> changesBetween(const AccessibleTree& before, const AccessibleTree& after) {
  std::vector<AccessibleChange> changes;
  // Only the topmost object of a removed or added subtree is reported: its
  // parent is the one that stays.
  for (const auto& [id, node] : before.nodes) {
    // A node that changed parent did not stay, so it is reported here as removed and again below
    // as added. If dialog 5 goes with its children 6 and 7, only 5 is reported, because the parent
    // of 6 and 7 did not stay.
    if (id == kWindowNode || stayed(before, after, id) || !stayed(before, after, node.parent)) continue;
    changes.push_back({.kind = Kind::childRemoved, .source = node.parent, .child = id,
                       .index = indexIn(before, node.parent, id)});
  }
  std::vector<AccessibleChange> announcements;
  // Depth-first from the window, so a parent is added before its children.
  std::vector<std::uint64_t> pending{kWindowNode};
  while (!pending.empty()) {
    const AccessibleNode& node = after.nodes.at(pending.back());
    pending.pop_back();
    // Pushed in reverse because the last entry is popped first: children 4, 5 go in as 5, 4, and 4
    // is visited first.
    pending.insert(pending.end(), node.children.rbegin(), node.children.rend());
    const AccessibleNode* was = before.find(node.id);
    if (node.id != kWindowNode && !stayed(before, after, node.id) && stayed(before, after, node.parent)) {
      changes.push_back({.kind = Kind::childAdded, .source = node.parent, .child = node.id,
                         .index = indexIn(after, node.parent, node.id)});
    }
    const bool textChanged = !was || was->text != node.text;
    if (node.live && textChanged && node.text && !node.text->empty()) {
      announcements.push_back({.kind = Kind::announcement, .source = node.id, .text = *node.text});
    }
    if (!was) continue;
    // XOR leaves just the bits that differ, so a state that is on in both snapshots gives no
    // event.
    for (AccessibleState state : statesIn(was->states ^ node.states)) {
      changes.push_back({.kind = Kind::stateChanged, .source = node.id, .state = state,
                         .on = (node.states & stateBit(state)) != 0});
    }
    if (was->name != node.name) changes.push_back({.kind = Kind::nameChanged, .source = node.id, .text = node.name});
  }
  changes.insert(changes.end(), announcements.begin(), announcements.end());
  return changes;
}

}  // namespace orvane::shell
