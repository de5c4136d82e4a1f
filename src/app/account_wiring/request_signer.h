// Signs the sign-in API's requests with this installation's device key. The
// identity is loaded from the store for every request, so a rotated key is
// used at once.
#pragma once

#include <memory>

#include "account/account_request_signer.h"
#include "account_ui/identity/installed_device_identity_store.h"

namespace orvane::app {

std::shared_ptr<account::CallbackAccountRequestSigner> installedDeviceAccountRequestSigner(
    std::shared_ptr<account_ui::InstalledDeviceIdentityStore> identityStore);

}  // namespace orvane::app
