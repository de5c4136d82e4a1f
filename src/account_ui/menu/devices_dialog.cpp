/*
 * Lists the account's devices in a dialog and removes one on request. The state moves between
 * three views: a spinner while loading, an error with a Refresh button when no list is held, and
 * the rows. Removal runs through a confirmation, a re-authentication and the revoke call, and the
 * list is changed only once the answer proves the removal. While the revoke call is pending,
 * revokingDeviceId_ blocks closing through the button, reloading and further removals. Coroutines
 * hold the state by shared pointer and check mounted() after each await before touching the UI.
 */
#include "account_ui/menu/devices_dialog.h"

#include <algorithm>

#include "account_ui/prompts/destructive_confirmation.h"
#include "core/async/spawn.h"
#include "core/text.h"
#include "ui/navigator.h"
#include "ui/snack_bar.h"
#include "ui/state.h"
#include "ui/theme.h"
#include "ui/widgets/animated_size.h"
#include "ui/widgets/button.h"
#include "ui/widgets/dialog.h"
#include "ui/widgets/icon.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/list_tile.h"
#include "ui/widgets/progress.h"
#include "ui/widgets/scroll_view.h"
#include "ui/widgets/surfaces.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

using account_api::AccountDevice;
using account_api::AccountDeviceRole;

// The installed device is compared before the role, so an installed phone still comes ahead of
// every host. The sort is stable: devices whose lower-cased names are equal keep the order in
// which they were listed.
void sortDevices(std::vector<AccountDevice>& devices, const std::string& installedDeviceId) {
  std::stable_sort(devices.begin(), devices.end(), [&](const AccountDevice& a, const AccountDevice& b) {
    const bool aSelf = a.deviceId == installedDeviceId;
    const bool bSelf = b.deviceId == installedDeviceId;
    // When exactly one side is this installation, it wins. Equal flags must fall through, because
    // a comparator that returned true for both orders would break the sort.
    if (aSelf != bSelf) return aSelf;
    if (a.role != b.role) return a.role == AccountDeviceRole::host;
    return lessByUtf16(unicodeLower(a.displayName), unicodeLower(b.displayName));
  });
}

namespace {

struct DeviceKind {
  std::string text;
  ui::IconKind icon;
};

// The role decides before the platform, so a host is a computer whatever its platform says. An
// unrecognized platform gets neutral wording with the iPhone icon.
DeviceKind kindOf(const AccountDevice& device) {
  if (device.role == AccountDeviceRole::host) return {"Computer", ui::IconKind::desktop};
  if (device.platform == "android") return {"Android phone or tablet", ui::IconKind::androidPhone};
  if (device.platform == "ios") return {"iPhone or iPad", ui::IconKind::iPhone};
  return {"Phone or tablet", ui::IconKind::iPhone};
}

class DevicesDialog final : public ui::StatefulWidget {
 public:
  DevicesDialog(AccountDeviceSession session, std::function<Future<bool>()> requestRecentAuthentication)
      : session(std::move(session)), requestRecentAuthentication(std::move(requestRecentAuthentication)) {}
  std::shared_ptr<ui::StateBase> createState() const override;
  AccountDeviceSession session;
  std::function<Future<bool>()> requestRecentAuthentication;
};

class DevicesDialogState final : public ui::State<DevicesDialog> {
 public:
  // The first load starts with the dialog; loading_ is already true, so the spinner shows from the
  // first build.
  void initState() override { spawn(load(self(this))); }

  ui::WidgetPtr build(ui::BuildContext& context) override {
    std::weak_ptr<DevicesDialogState> weak = self(this);
    const bool removing = revokingDeviceId_.has_value();
    return ui::alertDialog(
        {.title = "Devices",
         .content = ui::animatedSize(std::chrono::milliseconds(180), content(context)),
         .actions = {ui::textButton({.onPressed = removing ? std::function<void()>()
                                                           : [weak] {
                                                               if (auto s = weak.lock()) ui::Navigator::pop(s->context());
                                                             },
                                     .label = "Close"})},
         .contentWidth = 480});
  }

 private:
  using Self = std::shared_ptr<DevicesDialogState>;

  ui::WidgetPtr content(ui::BuildContext&) {
    std::weak_ptr<DevicesDialogState> weak = self(this);
    const bool removing = revokingDeviceId_.has_value();
    if (loading_) return ui::center(ui::circularProgress());
    // No list after loading means that a load, a re-authentication or a removal failed, and
    // loadError_ says which. Refresh is the way back to the rows.
    if (!devices_) {
      return ui::column({.mainAxisSize = ui::MainAxisSize::min,
                         .spacing = 12,
                         .children = {ui::text(loadError_.value_or("")),
                                      ui::outlinedButton({.onPressed = removing ? std::function<void()>()
                                                                                : [weak] {
                                                                                    if (auto s = weak.lock()) spawn(load(s));
                                                                                  },
                                                          .label = "Refresh",
                                                          .icon = ui::IconKind::refresh})}});
    }
    std::vector<ui::WidgetPtr> rows;
    const std::string& installed = widget().session.identity.deviceId;
    for (const auto& device : *devices_) {
      if (!rows.empty()) rows.push_back(ui::divider({.extent = 1}));
      const DeviceKind kind = kindOf(device);
      ui::WidgetPtr trailing;
      if (device.deviceId == installed) {
        trailing = ui::chip({.label = "This device"});
      } else if (revokingDeviceId_ == device.deviceId) {
        trailing = ui::sizedBox(20, 20, ui::circularProgress({.size = 20, .strokeWidth = 2}));
      } else {
        trailing = ui::textButton({.onPressed = removing ? std::function<void()>()
                                                         : [weak, device] {
                                                             if (auto s = weak.lock()) spawn(confirmAndRevoke(s, device));
                                                           },
                                   .label = "Remove"});
      }
      rows.push_back(ui::listTile({.key = "device-" + device.deviceId,
                                   .leading = ui::icon(kind.icon),
                                   .title = ui::text(device.displayName, {.maxLines = 1}),
                                   .subtitle = ui::text(kind.text),
                                   .trailing = trailing}));
    }
    return ui::make<ui::ConstrainedBox>(ui::Constraints{0, ui::kInfinity, 0, 460},
                                        ui::scrollView(ui::column({.crossAxisAlignment = ui::CrossAxisAlignment::stretch,
                                                                   .mainAxisSize = ui::MainAxisSize::min,
                                                                   .children = std::move(rows)})));
  }

  // Fetches and sorts the devices, then replaces the old list or the old error in one state
  // change.
  static Task<void> load(Self self) {
    // A reload during a removal could put back a list fetched before the device was revoked.
    if (self->revokingDeviceId_) co_return;
    self->setState([&] {
      self->loading_ = true;
      self->loadError_.reset();
    });
    std::optional<std::vector<AccountDevice>> devices;
    try {
      devices = co_await self->widget().session.listDevices();
      sortDevices(*devices, self->widget().session.identity.deviceId);
    } catch (...) {
      // Also covers a failure after the list arrived, so an empty optional is the single sign of
      // failure below.
      devices.reset();
    }
    if (!self->mounted()) co_return;
    self->setState([&] {
      self->loading_ = false;
      // A failed load drops the earlier list as well, so the error view replaces rows that may be
      // out of date.
      self->devices_ = devices;
      if (!devices) self->loadError_ = "Devices could not be loaded securely. No changes were made.";
    });
  }

  // Takes the device by value, since the coroutine outlives the button callback that started it.
  // Until the revoke call, backing out leaves the list as it was.
  static Task<void> confirmAndRevoke(Self self, AccountDevice device) {
    // The rows already withhold Remove in both cases; repeating the rule here means no caller can
    // revoke this installation or start a second removal during the first.
    if (self->revokingDeviceId_ || device.deviceId == self->widget().session.identity.deviceId) co_return;
    const std::string name = device.displayName;
    const bool yes = co_await confirmDestructive(
        self->context(), "Remove " + name + "?",
        "This device will lose access immediately and its active remote sessions will end. You will need to sign in "
        "and set it up again on that device.",
        "Remove device");
    if (!yes || !self->mounted()) co_return;
    // Two flags keep two outcomes apart: a declined re-authentication returns quietly to the list,
    // while one that failed with an error replaces the list with a message.
    bool recent = false;
    bool confirmationFailed = false;
    try {
      recent = co_await self->widget().requestRecentAuthentication();
    } catch (...) {
      confirmationFailed = true;
    }
    if (!self->mounted()) co_return;
    if (confirmationFailed) {
      self->setState([&] {
        self->devices_.reset();
        self->loadError_ = "Your identity could not be confirmed. No device was removed.";
      });
      co_return;
    }
    if (!recent) co_return;
    self->setState([&] {
      // Must be set before the request goes out, because the rebuilt dialog and load() rely on it
      // to block other actions.
      self->revokingDeviceId_ = device.deviceId;
      self->loadError_.reset();
    });
    bool removed = false;
    try {
      const AccountDevice answer = co_await self->widget().session.revokeOtherDevice(device);
      // A reply without an error is not enough. It must name the same device, show it as revoked
      // and have remote access off; a revoked device with remoteEnabled still true counts as
      // unconfirmed.
      removed = answer.deviceId == device.deviceId &&
                answer.trustState == account_api::AccountDeviceTrustState::revoked && !answer.remoteEnabled;
    } catch (...) {
      removed = false;
    }
    if (!self->mounted()) co_return;
    self->setState([&] {
      if (removed && self->devices_) {
        std::erase_if(*self->devices_, [&](const AccountDevice& d) { return d.deviceId == device.deviceId; });
      } else if (!removed) {
        // The request may have taken effect even though its answer was lost or inconsistent, so
        // the list can no longer be relied on. Dropping it makes the user refresh before another
        // attempt.
        self->devices_.reset();
        self->loadError_ = "We could not confirm whether this device was removed. Refresh the device list before "
                           "trying again.";
      }
      // Cleared in the same state change as the result, so the next build enables Close and
      // Refresh or the remaining Remove buttons together with it.
      self->revokingDeviceId_.reset();
    });
    if (removed) ui::showSnackBar(self->context(), {.text = name + " was removed."});
  }

  // Empty before the first load succeeds and after any failure; an empty vector instead means that
  // a load succeeded and returned no devices.
  std::optional<std::vector<AccountDevice>> devices_;
  std::optional<std::string> loadError_;
  // Holds an id only while the revoke call is pending, not during the confirmation or the
  // re-authentication before it.
  std::optional<std::string> revokingDeviceId_;
  bool loading_ = true;
};

std::shared_ptr<ui::StateBase> DevicesDialog::createState() const { return std::make_shared<DevicesDialogState>(); }

// Awaits the dialog's result and drops it, since callers need to know only that the dialog has
// closed.
Task<void> untilClosed(Future<std::optional<bool>> shown) { co_await shown; }

}  // namespace

Future<void> showAccountDevicesDialog(ui::BuildContext& context, AccountDeviceSession session,
                                      std::function<Future<bool>()> requestRecentAuthentication) {
  // The widget is created once and the builder returns that same instance each time, because its
  // session and callback were moved in and could not be supplied again.
  auto dialog = ui::make<DevicesDialog>(std::move(session), std::move(requestRecentAuthentication));
  return untilClosed(ui::Navigator::showDialog<bool>(context, [dialog](ui::BuildContext&) { return dialog; }));
}

}  // namespace orvane::account_ui
