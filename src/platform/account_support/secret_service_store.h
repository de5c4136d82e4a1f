// The keychain in the desktop's Secret Service (GNOME Keyring, KWallet's
// bridge, ...) through libsecret. libsecret's calls block on D-Bus, so they
// run one at a time on a worker thread of the store and hand their results
// back to the loop. Items carry the attributes "service" and "key" under the
// schema "org.orvane.SecureStore" in the default collection. A locked keyring
// is unlocked through the Secret Service's prompt, which the store reports
// while it is on screen.
#pragma once

#include <memory>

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

}  // namespace orvane::platform
