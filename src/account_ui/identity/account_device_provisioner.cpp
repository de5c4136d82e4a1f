/*
 * Registers this installation with the signed-in account and revokes a chosen device, both over
 * one shared API client. The public methods just unpack their arguments and start a static
 * coroutine. That coroutine owns its own pointer to the client, so a running request does not
 * depend on the provisioner staying alive.
 */
#include "account_ui/identity/account_device_provisioner.h"

namespace orvane::account_ui {

using account_api::AccountApiException;
using account_api::AccountDevice;

Future<AccountDeviceProvisioning> ApiAccountDeviceProvisioner::provision(std::string displayName,
                                                                         InstalledDeviceIdentity identity,
                                                                         std::string /*platform*/,
                                                                         account_api::AccountDeviceRole /*role*/) {
  // The client's registration request always carries platform "macos" and
  // role host, the only values the device gate passes.
  return provisionWith(client_, std::move(displayName), std::move(identity));
}

Task<AccountDeviceProvisioning> ApiAccountDeviceProvisioner::provisionWith(
    std::shared_ptr<account_api::AccountApiClient> client, std::string displayName, InstalledDeviceIdentity identity) {
  // Stands outside the try: a failed bootstrap reaches the caller unchanged, because there is no
  // account yet to attach.
  account_api::Account account = co_await client->bootstrapAccount();
  std::optional<AccountApiException> refused;
  std::optional<AccountDevice> device;
  try {
    device = co_await client->registerDevice(identity.deviceId, displayName, identity.identity);
  } catch (const AccountApiException& error) {
    // Copied, since the reference ends with the handler. Other exception types are not caught and
    // pass through as they are.
    refused = error;
  }
  // Past this line the device is set, as the registration either returned one or threw.
  if (refused) throw AccountDeviceProvisioningException(*refused, account);
  co_return AccountDeviceProvisioning{std::move(account), std::move(*device)};
}

Future<AccountDevice> ApiAccountDeviceProvisioner::revokeDevice(InstalledDeviceIdentity identity,
                                                                 AccountDevice target) {
  return revokeWith(client_, std::move(identity), target.deviceId);
}

Task<AccountDevice> ApiAccountDeviceProvisioner::revokeWith(std::shared_ptr<account_api::AccountApiClient> client,
                                                            InstalledDeviceIdentity identity, std::string targetId) {
  AccountDevice revoked = co_await client->revokeDevice(identity.identity, identity.deviceId, targetId);
  // The three conditions are needed together: an answer naming the target as revoked but still
  // remotely enabled is refused too.
  if (revoked.deviceId != targetId || revoked.trustState != account_api::AccountDeviceTrustState::revoked ||
      revoked.remoteEnabled) {
    throw account_api::invalidResponse("Account API device revocation response does not match");
  }
  co_return revoked;
}

}  // namespace orvane::account_ui
