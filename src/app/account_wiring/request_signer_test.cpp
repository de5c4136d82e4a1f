/*
 * Checks that the signer goes back to the store for each request and signs with the key it just
 * loaded. The store used here changes its identity at every load, so a cached identity would show
 * up as a wrong public key.
 */
#include "app/account_wiring/request_signer.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"

namespace orvane::app {
namespace {

// Hands out a new identity at every load, as a rotation between two
// requests would.
class RotatingIdentityStore final : public account_ui::InstalledDeviceIdentityStore {
 public:
  Future<account_ui::InstalledDeviceIdentity> loadOrCreate() override { return next(); }
  Future<account_ui::InstalledDeviceIdentity> rotate() override { return next(); }

  // Grows by one with each load, so its size counts the loads and its last entry is the newest
  // key.
  std::vector<std::string> publicKeys;

 private:
  Future<account_ui::InstalledDeviceIdentity> next() {
    session::DeviceIdentity identity = co_await session::DeviceIdentity::generate();
    publicKeys.push_back(identity.publicKey());
    co_return account_ui::InstalledDeviceIdentity{"device-" + std::to_string(publicKeys.size()), identity};
  }
};

// Compares names exactly, case included, and gives an empty string for a missing header.
std::string headerOf(const account::SignatureHeaders& headers, const std::string& name) {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

TEST(InstalledDeviceAccountRequestSigner, LoadsTheIdentityForEachRequestAndSignsWithIt) {
  FakeLoop loop;
  auto store = std::make_shared<RotatingIdentityStore>();
  auto signer = installedDeviceAccountRequestSigner(store);
  // Making the signer must not touch the store yet.
  EXPECT_TRUE(store->publicKeys.empty());

  for (int request = 1; request <= 2; ++request) {
    SCOPED_TRACE(request);
    const auto identity = loop.resultOf(signer->loadIdentity());
    // One load per pass: one key after the first request, two after the second. Signing adds none,
    // or the second pass would find too many.
    ASSERT_EQ(store->publicKeys.size(), static_cast<std::size_t>(request));
    EXPECT_EQ(identity.devicePublicKey(), store->publicKeys.back());
    const auto headers = loop.resultOf(identity.sign("{\"a\":1}", "POST", "/v1/auth/session"));
    ASSERT_EQ(headers.size(), 4u);
    EXPECT_EQ(headers[0].first, "x-pellidor-public-key");
    EXPECT_EQ(headerOf(headers, "x-pellidor-public-key"), store->publicKeys.back());
    EXPECT_FALSE(headerOf(headers, "x-pellidor-signature").empty());
  }
  // Guards the test itself: with equal keys, the checks above could not tell a fresh load from a
  // cached one.
  EXPECT_NE(store->publicKeys[0], store->publicKeys[1]);
}

}  // namespace
}  // namespace orvane::app
