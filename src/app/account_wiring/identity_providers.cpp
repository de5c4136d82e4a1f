/*
 * Builds the list of sign-in providers in a fixed order, with Apple first and Google after it when
 * it is configured. The callbacks of the sheet are moved into the Apple provider, which also gets
 * the server's base address.
 */
#include "app/account_wiring/identity_providers.h"

#include "account/google_sign_in_provider.h"
#include "core/text.h"

namespace orvane::app {

std::vector<std::shared_ptr<account::AccountIdentityProvider>> hostIdentityProviders(
    const account::WorkerAuthConfiguration& configuration, const HostSettings& settings, AppleWebSheet appleWeb,
    const GoogleSignInClientFactory& googleClient) {
  std::vector<std::shared_ptr<account::AccountIdentityProvider>> providers{
      account::AppleWebSignInAccountProvider::create(std::move(appleWeb.authenticate), std::move(appleWeb.cancel),
                                                     configuration.baseUri())};
  // Trimmed before the check, so an id of blanks such as "  \t" counts as not set.
  const std::string clientId(trimUnicode(settings.googleClientId));
  const std::string serverClientId(trimUnicode(settings.googleServerClientId));
  if (!clientId.empty() && !serverClientId.empty()) {
    // The only call of the factory, so no Google client is made when either id is empty.
    providers.push_back(std::make_shared<account::GoogleSignInAccountProvider>(clientId, serverClientId, googleClient()));
  }
  return providers;
}

}  // namespace orvane::app
