// The installed device identity as the store reads it back from the
// keychain: each line of the input is one stored item, in the order
// below; items without a line are missing.
#include <string_view>
#include <vector>

#include "account_ui/identity/installed_device_identity_store.h"
#include "core/text.h"
#include "fuzz_async.h"
#include "platform/account_support/fake/fake_preferences.h"
#include "platform/account_support/fake/fake_secure_store.h"

namespace {

using orvane::account_ui::KeychainInstalledDeviceIdentityStore;
using orvane::fuzz::require;
using orvane::session::DeviceIdentity;

constexpr const char* kItems[] = {KeychainInstalledDeviceIdentityStore::kCurrentKey,
                                  KeychainInstalledDeviceIdentityStore::kVersion2Key,
                                  KeychainInstalledDeviceIdentityStore::kLegacyIdKey,
                                  KeychainInstalledDeviceIdentityStore::kLegacyKeyKey};

std::vector<std::string> linesOf(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines;
  while (!text.empty() && lines.size() < std::size(kItems)) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  orvane::fuzz::FuzzLoop loop;
  auto keychain = std::make_shared<orvane::platform::FakeSecureStore>();
  const auto lines = linesOf(data, size);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    keychain->seed(KeychainInstalledDeviceIdentityStore::kService, kItems[i], lines[i]);
  }
  auto store = KeychainInstalledDeviceIdentityStore::create(
      keychain, std::make_shared<orvane::platform::FakePreferences>());
  const auto call = store->loadOrCreate();
  require(orvane::fuzz::succeeded<>(*loop, call));
  const auto& installed = call.get();
  require(orvane::utf16Length(installed.deviceId) >= 8);
  // The key it keeps is one the store reads again as the same identity.
  const auto again = DeviceIdentity::fromEncodedPrivateKey(installed.identity.privateKey());
  require(orvane::fuzz::succeeded<>(*loop, again) && again.get().publicKey() == installed.identity.publicKey());
  // Once loaded, the identity stays: the next start reads the same one.
  const auto next = store->loadOrCreate();
  require(orvane::fuzz::succeeded<>(*loop, next) && next.get().deviceId == installed.deviceId &&
          next.get().identity.publicKey() == installed.identity.publicKey());
  return 0;
}
