// What assistive technology sees of the screens: the controls, texts and
// dialogs of the view tree as accessible objects with roles, names and
// states, taken as a snapshot after each frame.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/geometry.h"
#include "ui/view_root.h"

namespace orvane::shell {

// The AT-SPI role numbers of the kinds of object the screens hold.
enum class AccessibleRole : std::uint32_t {
  dialog = 16,
  frame = 23,
  image = 27,
  label = 29,
  listItem = 32,
  menu = 33,
  menuItem = 35,
  passwordText = 40,
  pushButton = 43,
  toggleButton = 62,
  application = 75,
  entry = 79,
};

// The AT-SPI state numbers used; a state set holds bit (1 << state).
enum class AccessibleState : std::uint32_t {
  active = 1,
  checked = 4,
  editable = 7,
  enabled = 8,
  focusable = 11,
  focused = 12,
  modal = 16,
  sensitive = 24,
  showing = 25,
  singleLine = 26,
  visible = 30,
  checkable = 41,
};

using AccessibleStates = std::uint64_t;
constexpr AccessibleStates stateBit(AccessibleState state) { return AccessibleStates{1} << static_cast<int>(state); }
// The name AT-SPI events give a state ("focused", "checked", ...).
std::string stateName(AccessibleState state);
std::vector<AccessibleState> statesIn(AccessibleStates states);

// The window's own object; every other object is named by the serial of
// the element it stands for.
constexpr std::uint64_t kWindowNode = 0;

struct AccessibleNode {
  std::uint64_t id = kWindowNode;
  AccessibleRole role = AccessibleRole::label;
  std::string name;
  AccessibleStates states = 0;
  // Window coordinates.
  ui::Rect extents;
  // The text of labels and text entries.
  std::optional<std::string> text;
  // The action a screen reader can perform ("click", "toggle", "focus");
  // empty when none.
  std::string action;
  // Read out when it appears or its text changes.
  bool live = false;
  std::uint64_t parent = kWindowNode;
  std::vector<std::uint64_t> children;
};

struct AccessibleTree {
  // By id; the window's node is always present.
  std::map<std::uint64_t, AccessibleNode> nodes;
  const AccessibleNode* find(std::uint64_t id) const;
};

// The accessible objects of every route on screen, under the window's node
// named title. focus is the element keys go to (a text line or a control),
// if any.
AccessibleTree accessibleTreeOf(ui::ViewRoot& root, const std::string& title, const ui::Element* focus);

// The element an accessible object stands for, while it is on screen.
ui::Element* elementOf(ui::ViewRoot& root, std::uint64_t id);

}  // namespace orvane::shell
