// A button that opens a pop-up menu of items, each with a value.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/state.h"
#include "ui/widget.h"

namespace orvane::ui {

struct PopupMenuEntry {
  Key key{};
  int value = 0;
  WidgetPtr child{};
  // A header or disabled item cannot be selected.
  bool enabled = true;
  // A divider line instead of an item.
  bool divider = false;
};

struct PopupMenuButtonProps {
  Key key{};
  std::vector<PopupMenuEntry> entries{};
  // Called with the selected item's value.
  std::function<void(int)> onSelected{};
  bool enabled = true;
  std::string tooltip{};
  // What the button shows.
  WidgetPtr child{};
};

class PopupMenuButton final : public StatefulWidget {
 public:
  explicit PopupMenuButton(PopupMenuButtonProps props) : StatefulWidget(props.key), props_(std::move(props)) {}
  const PopupMenuButtonProps& props() const { return props_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  PopupMenuButtonProps props_;
};

inline WidgetPtr popupMenuButton(PopupMenuButtonProps props) { return make<PopupMenuButton>(std::move(props)); }

// The menu itself, as shown in the menu route.
class PopupMenu final : public StatelessWidget {
 public:
  explicit PopupMenu(std::vector<PopupMenuEntry> entries) : entries_(std::move(entries)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  std::vector<PopupMenuEntry> entries_;
};

}  // namespace orvane::ui
