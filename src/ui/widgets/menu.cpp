/*
 * Opens a pop-up menu from a button and reports the chosen value. A tap shows a menu built from
 * the button's entries; tapping an enabled entry pops it with that entry's value, which completes
 * the future the button waits on. The button then calls onSelected, provided it is still mounted.
 */
#include "ui/widgets/menu.h"

#include "ui/navigator.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/tappable.h"

namespace orvane::ui {
namespace {

class PopupMenuButtonState final : public State<PopupMenuButton> {
 public:
  WidgetPtr build(BuildContext&) override {
    const auto& p = widget().props();
    std::function<void()> open;
    // Left empty when disabled, so the tappable gets no handler.
    if (p.enabled) open = [this] { openMenu(); };
    return tappable({.onTap = std::move(open), .radius = 20, .tooltip = p.tooltip, .child = p.child});
  }

 private:
  void openMenu() {
    auto entries = widget().props().entries;
    auto selection = Navigator::showMenu<int>(context(), context().rect(), [entries](BuildContext&) {
      return make<PopupMenu>(entries);
    });
    // The button may be gone before the menu closes, so the callback holds the state weakly and
    // checks mounted before it touches the widget.
    std::weak_ptr<StateBase> weak = weak_from_this();
    selection.onComplete([weak, selection] {
      auto self = std::static_pointer_cast<PopupMenuButtonState>(weak.lock());
      if (!self || !self->mounted() || selection.hasError()) return;
      auto value = selection.get();
      // Tests whether a value is present, not whether it is nonzero, so an entry with value 0 is
      // reported too.
      if (value && self->widget().props().onSelected) self->widget().props().onSelected(*value);
    });
  }
};

}  // namespace

std::shared_ptr<StateBase> PopupMenuButton::createState() const { return std::make_shared<PopupMenuButtonState>(); }

WidgetPtr PopupMenu::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  std::vector<WidgetPtr> items;
  for (const auto& entry : entries_) {
    if (entry.divider) {
      items.push_back(divider({.key = entry.key}));
      continue;
    }
    std::function<void()> select;
    if (entry.enabled) {
      // The value is an int to match showMenu<int>; context is held by reference and must outlive
      // the handler.
      select = [&context, value = entry.value] { Navigator::pop(context, value); };
    }
    items.push_back(tappable({.key = entry.key,
                              .onTap = std::move(select),
                              .child = padding(EdgeInsets::symmetric(12, 12), entry.child)}));
  }
  return container({.padding = EdgeInsets::symmetric(0, 8),
                    .decoration = {.color = theme.colorScheme.surfaceContainer, .radius = 4},
                    .child = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                     .mainAxisSize = MainAxisSize::min,
                                     .children = std::move(items)})});
}

}  // namespace orvane::ui
