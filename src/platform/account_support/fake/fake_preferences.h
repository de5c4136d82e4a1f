// In-memory preferences for tests; the Nth write (counting from 1 over all
// setString and remove calls that change something) can be made to fail.
#pragma once

#include <exception>
#include <map>

#include "core/value.h"
#include "platform/account_support/preferences.h"

namespace orvane::platform {

class FakePreferences final : public Preferences {
 public:
  std::optional<std::string> getString(const std::string& key) const override;
  std::vector<std::string> keys() const override;
  Future<void> setString(std::string key, std::string value) override;
  Future<void> remove(std::string key) override;

  // Fails write number n (1-based, over the life of this fake) with the
  // error, or with a FileSystemException when none is given.
  void failWrite(std::size_t n, std::exception_ptr error = nullptr);
  std::size_t writeCount() const { return writes_; }

 private:
  Future<void> commit(ValueMap next);

  ValueMap values_;
  std::size_t writes_ = 0;
  std::map<std::size_t, std::exception_ptr> failures_;
};

}  // namespace orvane::platform
