/*
 * Flattens the live element tree into a map of nodes keyed by element serial, and finds the
 * element again from such an id. The window's node is made first, because adding a node looks up
 * its parent; then each route is walked, and layout elements without a node of their own pass
 * their parent down to their children. Controls, texts and pictures end the walk, so what lies
 * inside a control shows only in its name, role and states. Both directions use the same list of
 * routes, so an id from a snapshot can be found as long as its element lives.
 */
#include "native/shell/accessibility/accessible_tree.h"

#include "ui/element.h"
#include "ui/interaction.h"
#include "ui/route.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text.h"
#include "ui/widgets/text_field.h"

namespace orvane::shell {
namespace {

constexpr AccessibleStates kOnScreen = stateBit(AccessibleState::showing) | stateBit(AccessibleState::visible);
constexpr AccessibleStates kUsable = stateBit(AccessibleState::enabled) | stateBit(AccessibleState::sensitive);

// The first switch in a control, which makes it a toggle.
const ui::Switch* switchWithin(const ui::Element& element) {
  if (auto* s = element.widgetAs<ui::Switch>()) return s;
  for (const auto& child : element.children()) {
    if (auto* s = switchWithin(*child)) return s;
  }
  return nullptr;
}

// What a control shows as words, in reading order: its texts, else the
// labels of its pictures.
void collectWords(const ui::Element& element, bool labels, std::string& out) {
  const ui::Widget& widget = element.widget();
  // One pass gathers either texts or labels, not both, so a picture's label is not mixed into a
  // name that has text.
  const std::string* words = labels ? widget.semanticLabel() : widget.textContent();
  if (words && !words->empty()) {
    if (!out.empty()) out += ' ';
    out += *words;
  }
  for (const auto& child : element.children()) collectWords(*child, labels, out);
}

// The first source that yields something wins: the control's own label, its texts, the labels
// inside it, then the tooltip. An own label is taken even when it is an empty string. A button
// showing an unlabelled icon with the tooltip "More" falls through to "More".
std::string controlName(const ui::Element& element, const ui::Tappable* tap) {
  if (const std::string* own = element.widget().semanticLabel()) return *own;
  std::string name;
  collectWords(element, false, name);
  if (name.empty()) collectWords(element, true, name);
  if (name.empty() && tap) name = tap->props().tooltip;
  return name;
}

// Adds the nodes of one route after another to a tree that already holds the window's node. Only
// menu_ changes between routes; it decides the role of the controls found.
class Walker {
 public:
  Walker(AccessibleTree& tree, const ui::Element* focus) : tree_(tree), focus_(focus) {}

  void walkRoute(const ui::Route& route) {
    ui::Element* content = route.contentElement();
    if (!content) return;
    // Set anew for each route, so controls of a page walked after a menu do not become menu items.
    menu_ = route.kind() == ui::RouteKind::menu;
    std::uint64_t parent = kWindowNode;
    // A route that is not modal gets no node of its own; its objects hang directly under the
    // window.
    if (route.isModal()) {
      AccessibleNode& box = add(*content, kWindowNode, menu_ ? AccessibleRole::menu : AccessibleRole::dialog);
      box.states |= kOnScreen | kUsable | (menu_ ? 0 : stateBit(AccessibleState::modal));
      parent = box.id;
    }
    walk(*content, parent, false);
    if (route.isModal() && !menu_) {
      // A dialog is known by its title, its first line.
      AccessibleNode& box = tree_.nodes.at(content->serial());
      // Only the first child is looked at. If it is not a label, or there are no children, the
      // dialog keeps an empty name.
      for (std::uint64_t child : box.children) {
        const AccessibleNode& first = tree_.nodes.at(child);
        if (first.role == AccessibleRole::label) box.name = first.name;
        break;
      }
    }
  }

 private:
  // The parent must be in the map already, or at() throws. Children are listed in the order they
  // are added, which is the order of the walk. References into a std::map survive later
  // insertions, so the returned node can still be filled in after others are added.
  AccessibleNode& add(const ui::Element& element, std::uint64_t parent, AccessibleRole role) {
    AccessibleNode& node = tree_.nodes[element.serial()];
    node.id = element.serial();
    node.role = role;
    node.parent = parent;
    node.extents = element.rect();
    tree_.nodes.at(parent).children.push_back(node.id);
    return node;
  }

  void walk(const ui::Element& element, std::uint64_t parent, bool inField) {
    // Checked before anything else, so that a text inside a button becomes part of the button's
    // name instead of a label beside it.
    if (ui::isTapTarget(element)) {
      addControl(element, parent);
      return;
    }
    const ui::Widget& widget = element.widget();
    if (auto* text = element.widgetAs<ui::Text>()) {
      // A field names its entry by its label; only its error line stands alone.
      if (inField && !text->props().liveRegion) return;
      AccessibleNode& node = add(element, parent, AccessibleRole::label);
      // The name prefers the semantic label while text keeps the words on screen. It is text, not
      // name, that decides whether a live region is announced.
      node.name = widget.semanticLabel() ? *widget.semanticLabel() : text->text();
      node.text = text->text();
      node.live = text->props().liveRegion;
      node.states = kOnScreen | kUsable;
      return;
    }
    // A label on an element with children makes no image; the walk goes on into the children
    // instead.
    if (const std::string* label = widget.semanticLabel(); label && element.childCount() == 0) {
      AccessibleNode& node = add(element, parent, AccessibleRole::image);
      node.name = *label;
      node.states = kOnScreen | kUsable;
      return;
    }
    // Once inside a field the flag stays set for the whole subtree, however deep the label or
    // error text lies.
    const bool field = inField || element.widgetAs<ui::TextField>();
    for (const auto& child : element.children()) walk(*child, parent, field);
  }

  void addControl(const ui::Element& element, std::uint64_t parent) {
    const bool usable = ui::isEnabledTarget(element);
    AccessibleStates states = kOnScreen;
    if (usable) states |= kUsable | stateBit(AccessibleState::focusable);
    // Compares addresses, so focus must be the control element itself; an element around or inside
    // it would mark nothing.
    if (&element == focus_) states |= stateBit(AccessibleState::focused);
    if (auto* line = element.widgetAs<ui::EditableLine>()) {
      AccessibleNode& node = add(element, parent, line->props().obscure ? AccessibleRole::passwordText : AccessibleRole::entry);
      const auto* field = element.findAncestorWidget<ui::TextField>();
      node.name = field && !field->props().label.empty() ? field->props().label : line->props().hint;
      // The characters of an obscured line stay out of the snapshot: its text is present but
      // empty.
      node.text = line->props().obscure ? std::string() : line->props().text;
      node.states = states | stateBit(AccessibleState::singleLine) |
                    (usable ? stateBit(AccessibleState::editable) : 0);
      node.action = "activate";
      return;
    }
    const auto* tap = element.widgetAs<ui::Tappable>();
    // Later cases override earlier ones: in a menu a control is a menu item even under a ListTile,
    // and a switch inside makes it a toggle button in either place.
    AccessibleRole role = AccessibleRole::pushButton;
    if (menu_) {
      role = AccessibleRole::menuItem;
    } else if (element.parent() && element.parent()->widgetAs<ui::ListTile>()) {
      role = AccessibleRole::listItem;
    }
    std::string action = "click";
    if (const ui::Switch* toggle = switchWithin(element)) {
      role = AccessibleRole::toggleButton;
      action = "toggle";
      states |= stateBit(AccessibleState::checkable) | (toggle->value() ? stateBit(AccessibleState::checked) : 0);
    }
    AccessibleNode& node = add(element, parent, role);
    node.name = controlName(element, tap);
    node.states = states;
    node.action = std::move(action);
  }

  AccessibleTree& tree_;
  const ui::Element* focus_;
  bool menu_ = false;
};

ui::Element* findSerial(ui::Element& element, std::uint64_t id) {
  if (element.serial() == id) return &element;
  for (const auto& child : element.children()) {
    if (ui::Element* found = findSerial(*child, id)) return found;
  }
  return nullptr;
}

// The snack bar comes last, which makes its objects the window's last children. The pointers are
// borrowed from root and hold only while it keeps those routes.
std::vector<const ui::Route*> routesOf(const ui::ViewRoot& root) {
  std::vector<const ui::Route*> routes;
  for (const auto& route : root.routes()) routes.push_back(route.get());
  if (const ui::Route* snack = root.snackBarLayer()) routes.push_back(snack);
  return routes;
}

}  // namespace

// Values outside the enumeration give "invalid".
std::string stateName(AccessibleState state) {
  switch (state) {
    case AccessibleState::active: return "active";
    case AccessibleState::checked: return "checked";
    case AccessibleState::editable: return "editable";
    case AccessibleState::enabled: return "enabled";
    case AccessibleState::focusable: return "focusable";
    case AccessibleState::focused: return "focused";
    case AccessibleState::modal: return "modal";
    case AccessibleState::sensitive: return "sensitive";
    case AccessibleState::showing: return "showing";
    case AccessibleState::singleLine: return "single-line";
    case AccessibleState::visible: return "visible";
    case AccessibleState::checkable: return "checkable";
  }
  return "invalid";
}

// Bits of states missing from this list are dropped, so a new state has to be added here or its
// changes go unreported. The order is fixed: a set of focused and checked, bits 12 and 4, gives
// checked first and then focused.
std::vector<AccessibleState> statesIn(AccessibleStates states) {
  std::vector<AccessibleState> found;
  for (AccessibleState s : {AccessibleState::active, AccessibleState::checked, AccessibleState::editable,
                            AccessibleState::enabled, AccessibleState::focusable, AccessibleState::focused,
                            AccessibleState::modal, AccessibleState::sensitive, AccessibleState::showing,
                            AccessibleState::singleLine, AccessibleState::visible, AccessibleState::checkable}) {
    if (states & stateBit(s)) found.push_back(s);
  }
  return found;
}

const AccessibleNode* AccessibleTree::find(std::uint64_t id) const {
  auto it = nodes.find(id);
  return it == nodes.end() ? nullptr : &it->second;
}

AccessibleTree accessibleTreeOf(ui::ViewRoot& root, const std::string& title, const ui::Element* focus) {
  AccessibleTree tree;
  // Id and parent keep their default, kWindowNode, so the window is its own parent; code that
  // climbs the tree has to stop at it.
  AccessibleNode& window = tree.nodes[kWindowNode];
  window.role = AccessibleRole::frame;
  window.name = title;
  window.states = kOnScreen | kUsable;
  if (root.lifecycleState() == ui::AppLifecycleState::resumed) window.states |= stateBit(AccessibleState::active);
  window.extents = {0, 0, root.windowSize().width, root.windowSize().height};
  Walker walker(tree, focus);
  for (const ui::Route* route : routesOf(root)) walker.walkRoute(*route);
  return tree;
}

// Searches the live elements, not a snapshot, so the result is null once the element has gone.
ui::Element* elementOf(ui::ViewRoot& root, std::uint64_t id) {
  for (const ui::Route* route : routesOf(root)) {
    if (ui::Element* content = route->contentElement()) {
      if (ui::Element* found = findSerial(*content, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace orvane::shell
