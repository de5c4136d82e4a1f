// One card of the dashboard: an icon, a title, a subtitle and an optional
// action.
#pragma once

#include <string>

#include "ui/widget.h"
#include "ui/widgets/icon.h"

namespace orvane::host {

struct DeviceCardProps {
  ui::IconKind icon = ui::IconKind::info;
  std::string title;
  std::string subtitle;
  ui::WidgetPtr action{};
  // 0: no limit.
  int titleMaxLines = 0;
};

ui::WidgetPtr deviceCard(DeviceCardProps props, ui::Key key = {});

}  // namespace orvane::host
