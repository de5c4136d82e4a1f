// The keychain in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge, ...) through libsecret. libsecret's calls block on D-Bus, so they
// run one at a time on a worker thread of the store and hand their results
// back to the loop. Items carry the attributes "service" and "key" under the
// schema "org.orvane.SecureStore" in the default collection. A locked keyring
// is unlocked through the Secret Service's prompt, which the store reports
// while it is on screen.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/account_support/secure_store.h"

namespace orvane::platform {

class SecretServiceStore final : public SecureStore {
 public:
  // Must be created on the loop thread; results are posted to that loop.
  SecretServiceStore();
  // Waits for the running call, if any; queued calls are dropped and their
  // futures never complete.
  ~SecretServiceStore() override;

  Future<std::optional<std::string>> get(std::string service, std::string key) override;
  Future<void> put(std::string service, std::string key, std::string value) override;
  Future<void> remove(std::string service, std::string key) override;

 private:
  struct PromptRelay;
  struct Worker;
  void reportPrompt(bool showing);

  std::shared_ptr<PromptRelay> relay_;
  std::shared_ptr<Worker> worker_;
};

// The text of a secret as the Secret Service returned it: its content type
// and bytes. Only text is read: "text/plain", or no type or
// "application/octet-stream" (older keyrings) when the bytes are UTF-8.
// Anything else, bytes that are not UTF-8, a NUL (no value we write holds
// one) or more than kMaxSecretBytes is a PlatformException
// "secure_store_failed": an item that cannot be read is never taken for a
// missing one.
inline constexpr std::size_t kMaxSecretBytes = 1024 * 1024;
std::string secretTextOf(std::string_view contentType, std::string_view secret);

}  // namespace orvane::platform
