// A row of leading widget, title and subtitle, and trailing widget.
#pragma once

#include <functional>

#include "ui/widget.h"

namespace orvane::ui {

struct ListTileProps {
  Key key{};
  WidgetPtr leading{};
  WidgetPtr title{};
  WidgetPtr subtitle{};
  WidgetPtr trailing{};
  // Absent: not tappable.
  std::function<void()> onTap{};
  EdgeInsets padding = EdgeInsets::symmetric(16, 8);
};

class ListTile final : public StatelessWidget {
 public:
  explicit ListTile(ListTileProps props) : StatelessWidget(props.key), props_(std::move(props)) {}
  WidgetPtr build(BuildContext& context) const override;

 private:
  ListTileProps props_;
};

inline WidgetPtr listTile(ListTileProps props) { return make<ListTile>(std::move(props)); }

}  // namespace orvane::ui
