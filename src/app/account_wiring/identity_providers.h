// The sign-in methods this host offers besides e-mail: Apple's web sign-in
// through the native shell, and Google only when both client ids are set.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "account/apple_web_sign_in_provider.h"
#include "account/identity_provider.h"
#include "account/worker_auth_configuration.h"
#include "app/settings/host_settings.h"
#include "platform/account_support/google_sign_in_client.h"

namespace orvane::app {

struct AppleWebSheet {
  account::AppleWebAuthenticate authenticate;
  account::AppleWebCancel cancel;
};

// Made only when Google sign-in is offered.
using GoogleSignInClientFactory = std::function<std::shared_ptr<platform::GoogleSignInClient>()>;

std::vector<std::shared_ptr<account::AccountIdentityProvider>> hostIdentityProviders(
    const account::WorkerAuthConfiguration& configuration, const HostSettings& settings, AppleWebSheet appleWeb,
    const GoogleSignInClientFactory& googleClient);

}  // namespace orvane::app
