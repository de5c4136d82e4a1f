// The login-item switch of the preferences card. A login item that needs the
// user's approval is not changed from here: the switch and a button open the
// system's Login Items settings instead.
#pragma once

#include <functional>

#include "host/shell_channels/host_launch_at_login_state.h"
#include "ui/widget.h"

namespace orvane::host {

struct HostLaunchAtLoginSettingProps {
  HostLaunchAtLoginState state = HostLaunchAtLoginState::unavailable;
  bool updating = false;
  std::function<void(bool)> onChanged;
  std::function<void()> onReviewLoginItems;
};

class HostLaunchAtLoginSetting final : public ui::StatelessWidget {
 public:
  explicit HostLaunchAtLoginSetting(HostLaunchAtLoginSettingProps props, ui::Key key = {})
      : StatelessWidget(std::move(key)), props(std::move(props)) {}
  ui::WidgetPtr build(ui::BuildContext& context) const override;
  HostLaunchAtLoginSettingProps props;
};

}  // namespace orvane::host
