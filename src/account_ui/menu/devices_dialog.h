// The Devices dialog: the account's devices, this installation first, and
// the removal of another device after a confirmation and a fresh
// re-authentication.
#pragma once

#include <functional>
#include <vector>

#include "account_api/account_models.h"
#include "account_ui/gates/account_device_session.h"
#include "core/async/future.h"
#include "ui/widget.h"

namespace orvane::account_ui {

// This installation first, then Macs before phones, then by display name
// in lower case.
void sortDevices(std::vector<account_api::AccountDevice>& devices, const std::string& installedDeviceId);

// Shows the dialog (a click outside closes it); completes when it closes.
Future<void> showAccountDevicesDialog(ui::BuildContext& context, AccountDeviceSession session,
                                      std::function<Future<bool>()> requestRecentAuthentication);

}  // namespace orvane::account_ui
