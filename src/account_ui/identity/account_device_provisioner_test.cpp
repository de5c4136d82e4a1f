/*
 * Runs the provisioner against scripted answers from a fake account API, and checks how display
 * names are cleaned up for registration. Each test sets its routes first, then starts the call and
 * lets the fake loop carry it to the end before reading the result. Where a refusal is expected,
 * the test drives the loop itself and calls get() inside a try, so that it can inspect the
 * exception.
 */
#include "account_ui/identity/account_device_provisioner.h"
#include "account_ui/identity/registration_display_name.h"

#include <gtest/gtest.h>

#include "account_api/fake/fake_account_api.h"
#include "core/async/fake/fake_loop.h"

namespace orvane::account_ui {
namespace {

using account_api::fake::accountObject;
using account_api::fake::deviceObject;
using account_api::fake::FakeAccountApi;

class ProvisionerTest : public ::testing::Test {
 protected:
  ProvisionerTest() {
    // Key generation is asynchronous and needs the loop, so the optional is filled here, once the
    // members have been constructed.
    identity.emplace(InstalledDeviceIdentity{"device-this-mac", loop.resultOf(session::DeviceIdentity::generate())});
  }

  FakeLoop loop;
  std::shared_ptr<FakeAccountApi> api = std::make_shared<FakeAccountApi>();
  // Must stay below api, because members are initialised in declaration order and this one calls
  // api->client().
  ApiAccountDeviceProvisioner provisioner{api->client()};
  std::optional<InstalledDeviceIdentity> identity;
};

TEST_F(ProvisionerTest, ProvisionBootstrapsThenRegisters) {
  api->route("POST /v1/account/bootstrap", FakeAccountApi::answer(200, ValueMap{{"account", accountObject()}}));
  api->route("POST /v1/devices/register",
             FakeAccountApi::answer(201, ValueMap{{"device", deviceObject("device-this-mac")}}));
  const auto result =
      loop.resultOf(provisioner.provision("Ada's Mac", *identity, "macos", account_api::AccountDeviceRole::host));
  EXPECT_EQ(result.account.accountId, "account-1");
  EXPECT_EQ(result.device.deviceId, "device-this-mac");
}

TEST_F(ProvisionerTest, RefusedRegistrationCarriesTheBootstrappedAccount) {
  api->route("POST /v1/account/bootstrap", FakeAccountApi::answer(200, ValueMap{{"account", accountObject()}}));
  // Bootstrap succeeds and only the registration is refused, which is the one situation where the
  // exception has an account to carry.
  api->route("POST /v1/devices/register", FakeAccountApi::refuse(403, "device_revoked"));
  auto provisioning = provisioner.provision("Ada's Mac", *identity, "macos", account_api::AccountDeviceRole::host);
  loop.runUntilIdle();
  try {
    provisioning.get();
    FAIL() << "expected a refusal";
  } catch (const AccountDeviceProvisioningException& error) {
    EXPECT_EQ(error.error().code(), "device_revoked");
    EXPECT_EQ(error.account().accountId, "account-1");
    EXPECT_EQ(error.toString(), error.error().toString());
  }
}

TEST_F(ProvisionerTest, RevocationAnswerMustMatchTheRemovedDevice) {
  struct Case {
    const char* name;
    ValueMap answer;
    bool accepted;
  };
  // The first row satisfies the check; each later row breaks exactly one condition: the trust
  // state, the remote flag, then the device id.
  const std::vector<Case> cases = {
      {"revoked target", deviceObject("device-phone-1", "revoked"), true},
      {"still trusted", deviceObject("device-phone-1", "trusted"), false},
      {"remote access still on", deviceObject("device-phone-1", "revoked", true), false},
      {"another device", deviceObject("device-phone-2", "revoked"), false},
  };
  account_api::AccountDevice target = account_api::AccountDevice::fromJson(deviceObject("device-phone-1"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew in each round, because the same path must give a different answer per case. In the
    // last row the path names phone-1 while the body names phone-2.
    api->once("DELETE /v1/devices/device-phone-1", FakeAccountApi::answer(200, ValueMap{{"device", c.answer}}));
    auto revoked = provisioner.revokeDevice(*identity, target);
    loop.runUntilIdle();
    if (c.accepted) {
      EXPECT_EQ(revoked.get().deviceId, "device-phone-1");
      continue;
    }
    try {
      revoked.get();
      ADD_FAILURE() << "accepted";
    } catch (const account_api::AccountApiException& error) {
      EXPECT_EQ(error.kind(), account_api::AccountApiErrorKind::invalidResponse);
      EXPECT_EQ(error.error(), "Account API device revocation response does not match");
      // The server did answer 200; the error has no status because the mismatch was found in the
      // body afterwards.
      EXPECT_EQ(error.status(), std::nullopt);
    }
  }
}

TEST(RegistrationDisplayNameTest, CollapsesClipsAndTrims) {
  EXPECT_EQ(registrationDisplayName("  Ada's\n\nMac  mini "), "Ada's Mac mini");
  // Clipping to 80 keeps the 79 letters and the space; trimming then drops that space, leaving 79.
  // Trimming before the clip alone would leave it at the end.
  EXPECT_EQ(registrationDisplayName(std::string(79, 'a') + " b"), std::string(79, 'a')) << "trimmed after clipping";
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The emoji takes four bytes, or two UTF-16 units, so it would pass 80 after 79 letters and is
  // dropped whole.
  EXPECT_EQ(registrationDisplayName(std::string(79, 'a') + emoji), std::string(79, 'a'))
      << "a character is never split";
  EXPECT_EQ(registrationDisplayName(std::string(100, 'x')).size(), 80u);
}

}  // namespace
}  // namespace orvane::account_ui
