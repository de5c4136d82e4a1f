/*
 * Pumps small pages through the widget tester, takes snapshots of them and checks the roles,
 * names, states and actions found there. Tests about change take a snapshot before and after a
 * step and compare the two with changesBetween, so the tree and the events are tested together.
 * The fixture supplies the snapshot and the lookups. A snapshot does not follow the page, so each
 * step that alters it needs a new one.
 */
#include "native/shell/accessibility/accessible_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/async/fake/fake_loop.h"
#include "native/shell/accessibility/accessible_changes.h"
#include "native/shell/accessibility/testing/sign_in_form.h"
#include "ui/interaction.h"
#include "ui/navigator.h"
#include "ui/testing/tester.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/menu.h"
#include "ui/widgets/switch.h"
#include "ui/widgets/text.h"

namespace orvane::shell {
namespace {

using ui::testing::byText;
using Kind = AccessibleChange::Kind;
constexpr const char* kTitle = "Orvane";

// The two parts of a node that most expectations compare, so that a list of children can be
// written out as a literal.
struct Shown {
  AccessibleRole role;
  std::string name;
  friend bool operator==(const Shown&, const Shown&) = default;
};

// Lets a failed comparison print readable values. The role appears as its number: a push button
// named Share prints as 43 "Share".
std::ostream& operator<<(std::ostream& out, const Shown& shown) {
  return out << static_cast<int>(shown.role) << " \"" << shown.name << '"';
}

class AccessibleTreeTest : public ::testing::Test {
 protected:
  // The tree as a screen reader would see it, keys going to the focused
  // text line.
  AccessibleTree tree() {
    ui::Element* field = tester.focusedElement();
    // The snapshot marks focus by element address, so the focused field is narrowed to the
    // editable line inside it. With nothing focused, null is passed and no object is marked.
    return accessibleTreeOf(tester.root(), kTitle, field ? ui::editableLineIn(*field) : nullptr);
  }
  // Keeps the order of the children, so comparisons with the result also check reading order. An
  // unknown id throws and fails the test.
  static std::vector<Shown> childrenOf(const AccessibleTree& tree, std::uint64_t id) {
    std::vector<Shown> shown;
    for (std::uint64_t child : tree.nodes.at(id).children) {
      shown.push_back({tree.nodes.at(child).role, tree.nodes.at(child).name});
    }
    return shown;
  }
  // Returns the first match in id order, which matters when two objects share a name. The
  // reference points into the given tree; one taken from a temporary snapshot is valid only within
  // the same expression.
  static const AccessibleNode& named(const AccessibleTree& tree, const std::string& name) {
    auto it = std::find_if(tree.nodes.begin(), tree.nodes.end(), [&](const auto& n) { return n.second.name == name; });
    if (it == tree.nodes.end()) throw std::runtime_error("no object named " + name);
    return it->second;
  }
  static bool has(const AccessibleNode& node, AccessibleState state) { return (node.states & stateBit(state)) != 0; }

  // Declared before the tester, which is built with it, so that the loop is also destroyed after
  // the tester.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
};

// The field is one entry named by its label, the provider button one
// button named by its label with its face hidden, and the focused entry
// says so.
TEST_F(AccessibleTreeTest, TheSignInFormReadsAsControlsWithRolesAndNames) {
  auto form = testing::SignInForm::create();
  tester.pumpWidget(form->widget());
  const AccessibleTree shown = tree();

  EXPECT_EQ(shown.nodes.at(kWindowNode).role, AccessibleRole::frame);
  EXPECT_EQ(shown.nodes.at(kWindowNode).name, kTitle);
  // The field's own label text must not turn up as a separate label: it serves as the entry's
  // name.
  EXPECT_EQ(childrenOf(shown, kWindowNode), (std::vector<Shown>{{AccessibleRole::entry, "Email"},
                                                                 {AccessibleRole::pushButton, "Continue with email"},
                                                                 {AccessibleRole::label, "or"},
                                                                 {AccessibleRole::pushButton, "Sign in with Google"}}));
  const AccessibleNode& google = named(shown, "Sign in with Google");
  // A control is a leaf, so the picture and text on the button's face add no objects below it.
  EXPECT_TRUE(google.children.empty());
  EXPECT_EQ(google.action, "click");
  for (AccessibleState state : {AccessibleState::enabled, AccessibleState::sensitive, AccessibleState::focusable,
                                AccessibleState::showing, AccessibleState::visible}) {
    EXPECT_TRUE(has(google, state)) << stateName(state);
  }
  EXPECT_FALSE(has(google, AccessibleState::focused));
  const AccessibleNode& email = named(shown, "Email");
  EXPECT_TRUE(has(email, AccessibleState::focused));
  EXPECT_TRUE(has(email, AccessibleState::editable));

  tester.enterText(ui::testing::byKey("account-email-field"), "me@example.com");
  // Needs a fresh snapshot, as the earlier one still holds the text from before typing.
  EXPECT_EQ(named(tree(), "Email").text, "me@example.com");
}

// A wrong address adds the error line under the window and reads it out
// once it is there; a right one takes it away again without a word.
TEST_F(AccessibleTreeTest, AWrongAddressAddsTheErrorLineAndAnnouncesIt) {
  auto form = testing::SignInForm::create();
  tester.pumpWidget(form->widget());
  // Taken before the failed attempt, so that the error line counts as new in the comparison.
  const AccessibleTree before = tree();
  tester.enterText(ui::testing::byKey("account-email-field"), "nobody");
  tester.tap(byText("Continue with email"));
  const AccessibleTree wrong = tree();

  const AccessibleNode& error = named(wrong, testing::SignInForm::kEmailError);
  EXPECT_EQ(error.role, AccessibleRole::label);
  EXPECT_TRUE(error.live);
  const std::vector<AccessibleChange> changes = changesBetween(before, wrong);
  ASSERT_FALSE(changes.empty());
  // Searched for instead of comparing the whole list, since typing and tapping may bring other
  // changes too. Index 1 puts the error line right after the entry, which is at 0.
  EXPECT_NE(std::find(changes.begin(), changes.end(),
                      AccessibleChange{.kind = Kind::childAdded, .source = kWindowNode, .child = error.id, .index = 1}),
            changes.end());
  // The announcement has to be the very last change, after the addition of the line it reads out.
  EXPECT_EQ(changes.back(), (AccessibleChange{.kind = Kind::announcement, .source = error.id,
                                              .text = testing::SignInForm::kEmailError}));

  tester.enterText(ui::testing::byKey("account-email-field"), "me@example.com");
  tester.tap(byText("Continue with email"));
  const std::vector<AccessibleChange> mended = changesBetween(wrong, tree());
  // The index is the one the line had in the old snapshot, since the new one no longer lists it.
  EXPECT_NE(std::find(mended.begin(), mended.end(),
                      AccessibleChange{.kind = Kind::childRemoved, .source = kWindowNode, .child = error.id, .index = 1}),
            mended.end());
  // Text is announced only for objects in the newer snapshot, so a removed live region stays
  // silent.
  EXPECT_TRUE(std::none_of(mended.begin(), mended.end(), [](const auto& c) { return c.kind == Kind::announcement; }));
}

// Focus, a switch and a disabled button each show in the states, and a
// change of state is an event of its own.
TEST_F(AccessibleTreeTest, StatesFollowFocusSwitchesAndDisabledControls) {
  bool on = false;
  // Captures on by reference, so every call builds the page with its value at that moment. The
  // switch's own callback does nothing; the test flips the value itself. The Share button gets no
  // onPressed, which is what disables it.
  auto page = [&on] {
    return ui::column({.children = {ui::switchListTile({.title = "Remote access", .value = on, .onChanged = [](bool) {}}),
                                    ui::filledButton({.label = "Share"}),
                                    ui::iconButton({.onPressed = [] {}, .icon = ui::IconKind::refresh,
                                                    .semanticLabel = "Refresh"})}});
  };
  tester.pumpWidget(page());
  const AccessibleTree off = tree();
  EXPECT_EQ(childrenOf(off, kWindowNode), (std::vector<Shown>{{AccessibleRole::toggleButton, "Remote access"},
                                                               {AccessibleRole::pushButton, "Share"},
                                                               {AccessibleRole::pushButton, "Refresh"}}));
  const AccessibleNode& share = named(off, "Share");
  // A disabled control stays in the tree but lacks these three states, which are granted together.
  for (AccessibleState state : {AccessibleState::enabled, AccessibleState::sensitive, AccessibleState::focusable}) {
    EXPECT_FALSE(has(share, state)) << stateName(state);
  }
  const AccessibleNode& tile = named(off, "Remote access");
  EXPECT_TRUE(has(tile, AccessibleState::checkable));
  EXPECT_FALSE(has(tile, AccessibleState::checked));
  EXPECT_EQ(tile.action, "toggle");

  on = true;
  // Pumping the same page shape again has to keep the elements and their serials. Otherwise the
  // comparison below would show the tile removed and added instead of checked.
  tester.pumpWidget(page());
  // The element found by its label need not be the control itself, so its tap target is looked up;
  // only that element can match as the focus.
  ui::Element* refresh = ui::tapTargetFor(tester.find(ui::testing::bySemanticLabel("Refresh")));
  const AccessibleTree focused = accessibleTreeOf(tester.root(), kTitle, refresh);
  // The whole list is compared, so anything beyond these two events fails the test. The tile comes
  // first because the changes follow the order of the tree.
  EXPECT_EQ(changesBetween(off, focused),
            (std::vector<AccessibleChange>{
                {.kind = Kind::stateChanged, .source = tile.id, .state = AccessibleState::checked, .on = true},
                {.kind = Kind::stateChanged, .source = named(off, "Refresh").id, .state = AccessibleState::focused,
                 .on = true}}));
}

// A dialog is an object of its own, named by its title, holding its
// controls; opening it adds it to the window.
TEST_F(AccessibleTreeTest, ADialogHoldsItsControlsUnderItsTitle) {
  tester.pumpWidget(ui::text("Devices"));
  const AccessibleTree page = tree();
  auto answer = ui::Navigator::showDialog<bool>(tester.find(byText("Devices")), [](ui::BuildContext&) {
    return ui::alertDialog({.title = "Delete account?",
                            .content = ui::text("This permanently removes your trusted devices."),
                            .actions = {ui::textButton({.onPressed = [] {}, .label = "Cancel"})}});
  });
  // Runs a frame so that the dialog is on screen before the snapshot is taken.
  tester.pump();
  const AccessibleTree withDialog = tree();

  const auto& shown = withDialog.nodes.at(kWindowNode).children;
  // An assertion that stops the test, because the next line reads the second child.
  ASSERT_EQ(shown.size(), 2u);
  // Taken by position, not by name: the dialog and its title label are both called "Delete
  // account?", and a lookup by name would return whichever has the lower id.
  const AccessibleNode& box = withDialog.nodes.at(shown[1]);
  EXPECT_EQ(box.role, AccessibleRole::dialog);
  EXPECT_EQ(box.name, "Delete account?");
  EXPECT_TRUE(has(box, AccessibleState::modal));
  EXPECT_EQ(childrenOf(withDialog, box.id),
            (std::vector<Shown>{{AccessibleRole::label, "Delete account?"},
                                {AccessibleRole::label, "This permanently removes your trusted devices."},
                                {AccessibleRole::pushButton, "Cancel"}}));
  // Just one event for the whole dialog. Its labels and button are left out because their parent,
  // the box, was not in the earlier snapshot.
  EXPECT_EQ(changesBetween(page, withDialog),
            (std::vector<AccessibleChange>{{.kind = Kind::childAdded, .source = kWindowNode, .child = box.id, .index = 1}}));
}

// A tappable tile is a list item; an open menu is an object of its own
// holding menu items, and the button that opened it is named by its
// tooltip when it shows only a picture.
TEST_F(AccessibleTreeTest, TilesAreListItemsAndAnOpenMenuHoldsMenuItems) {
  tester.pumpWidget(ui::column(
      {.children = {ui::listTile({.title = ui::text("Pixel 8"), .onTap = [] {}}),
                    ui::popupMenuButton({.entries = {{.value = 1, .child = ui::text("Rename")},
                                                     {.value = 2, .child = ui::text("Remove")}},
                                         .tooltip = "More",
                                         .child = ui::icon(ui::IconKind::devices)})}}));
  tester.tap(ui::testing::byType<ui::PopupMenuButton>());
  const AccessibleTree shown = tree();

  // The menu's name is empty because only modal routes that are not menus take a name from their
  // first line.
  EXPECT_EQ(childrenOf(shown, kWindowNode), (std::vector<Shown>{{AccessibleRole::listItem, "Pixel 8"},
                                                                 {AccessibleRole::pushButton, "More"},
                                                                 {AccessibleRole::menu, ""}}));
  // The menu's route is walked after the page's, which makes its object the window's last child.
  const std::uint64_t menu = shown.nodes.at(kWindowNode).children.back();
  EXPECT_EQ(childrenOf(shown, menu), (std::vector<Shown>{{AccessibleRole::menuItem, "Rename"},
                                                         {AccessibleRole::menuItem, "Remove"}}));
}

}  // namespace
}  // namespace orvane::shell
