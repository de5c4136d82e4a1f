// The device gate's adapter over one account API client: registers this
// installation with the signed-in account and forwards the device operations
// that act for it.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "account_api/account_api_client.h"
#include "account_api/account_api_exception.h"
#include "account_api/account_models.h"
#include "account_ui/identity/installed_device_identity_store.h"

namespace orvane::account_ui {

struct AccountDeviceProvisioning {
  account_api::Account account;
  account_api::AccountDevice device;
};

// The account was bootstrapped but the account API refused to register the
// device. Its text form is the registration error's.
class AccountDeviceProvisioningException : public Exception {
 public:
  AccountDeviceProvisioningException(account_api::AccountApiException error, account_api::Account account)
      : Exception(error.toString()), error_(std::move(error)), account_(std::move(account)) {}
  const account_api::AccountApiException& error() const { return error_; }
  const account_api::Account& account() const { return account_; }
  std::string errorType() const override { return "AccountDeviceProvisioningException"; }
  std::string toString() const override { return error_.toString(); }

 private:
  account_api::AccountApiException error_;
  account_api::Account account_;
};

class AccountDeviceProvisioner {
 public:
  virtual ~AccountDeviceProvisioner() = default;
  virtual Future<AccountDeviceProvisioning> provision(std::string displayName, InstalledDeviceIdentity identity,
                                                      std::string platform, account_api::AccountDeviceRole role) = 0;
  virtual Future<std::vector<account_api::AccountDevice>> listDevices() = 0;
  virtual Future<account_api::AccountDevice> revokeDevice(InstalledDeviceIdentity identity,
                                                          account_api::AccountDevice target) = 0;
  virtual Future<account_api::AccountDevice> signOutCurrentDevice(InstalledDeviceIdentity identity) = 0;
  virtual Future<account_api::AccountDeletionStatus> getAccountDeletionStatus(InstalledDeviceIdentity identity) = 0;
  virtual Future<account_api::AccountDeletionResult> deleteAccount(InstalledDeviceIdentity identity) = 0;
  virtual void close() = 0;
};

class ApiAccountDeviceProvisioner final : public AccountDeviceProvisioner {
 public:
  explicit ApiAccountDeviceProvisioner(std::shared_ptr<account_api::AccountApiClient> client)
      : client_(std::move(client)) {}

  // bootstrapAccount, then registerDevice; a refused registration becomes an
  // AccountDeviceProvisioningException carrying the bootstrapped account.
  Future<AccountDeviceProvisioning> provision(std::string displayName, InstalledDeviceIdentity identity,
                                              std::string platform, account_api::AccountDeviceRole role) override;
  Future<std::vector<account_api::AccountDevice>> listDevices() override { return client_->listDevices(); }
  // The answer must be the target, revoked, without remote access; else
  // invalidResponse "Account API device revocation response does not match".
  Future<account_api::AccountDevice> revokeDevice(InstalledDeviceIdentity identity,
                                                  account_api::AccountDevice target) override;
  Future<account_api::AccountDevice> signOutCurrentDevice(InstalledDeviceIdentity identity) override {
    return client_->signOutCurrentDevice(identity.deviceId, identity.identity);
  }
  Future<account_api::AccountDeletionStatus> getAccountDeletionStatus(InstalledDeviceIdentity identity) override {
    return client_->getAccountDeletionStatus(identity.identity, identity.deviceId);
  }
  Future<account_api::AccountDeletionResult> deleteAccount(InstalledDeviceIdentity identity) override {
    return client_->deleteAccount(identity.identity, identity.deviceId);
  }
  void close() override { client_->close(); }

 private:
  static Task<AccountDeviceProvisioning> provisionWith(std::shared_ptr<account_api::AccountApiClient> client,
                                                       std::string displayName, InstalledDeviceIdentity identity);
  static Task<account_api::AccountDevice> revokeWith(std::shared_ptr<account_api::AccountApiClient> client,
                                                     InstalledDeviceIdentity identity, std::string targetId);

  std::shared_ptr<account_api::AccountApiClient> client_;
};

}  // namespace orvane::account_ui
