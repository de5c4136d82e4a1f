/*
 * Connects the device identity store to the sign-in API's request signer. The signer's callback
 * loads an identity, and that identity's own callback later signs the method, path and body.
 */
#include "app/account_wiring/request_signer.h"

namespace orvane::app {

namespace {

Future<account::SignatureHeaders> signWith(session::DeviceIdentity identity, std::string method, std::string path,
                                           std::string body) {
  // The body goes first here, while the callback's order is method, path, body. All three are
  // strings, so a swap would still compile.
  const session::SignedHttpRequest signed_ = co_await identity.signHttpRequest(body, method, path);
  const auto headers = signed_.headers();
  co_return account::SignatureHeaders(headers.begin(), headers.end());
}

Future<account::AccountRequestSigningIdentity> loadSigningIdentity(
    std::shared_ptr<account_ui::InstalledDeviceIdentityStore> store) {
  const account_ui::InstalledDeviceIdentity installed = co_await store->loadOrCreate();
  session::DeviceIdentity identity = installed.identity;
  // The public key and the signing callback come from the same loaded identity, so they still
  // match if the store rotates its key between loading and signing.
  co_return account::AccountRequestSigningIdentity(
      identity.publicKey(), [identity](std::string method, std::string path, std::string body) {
        return signWith(identity, std::move(method), std::move(path), std::move(body));
      });
}

}  // namespace

std::shared_ptr<account::CallbackAccountRequestSigner> installedDeviceAccountRequestSigner(
    std::shared_ptr<account_ui::InstalledDeviceIdentityStore> identityStore) {
  return std::make_shared<account::CallbackAccountRequestSigner>(
      [identityStore] { return loadSigningIdentity(identityStore); });
}

}  // namespace orvane::app
