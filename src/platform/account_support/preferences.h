// Durable text preferences under keys. Reads answer from memory; each change
// is written through before its future completes, and a failed write leaves
// the preferences as they were before the change.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"

namespace orvane::platform {

class Preferences {
 public:
  virtual ~Preferences() = default;

  virtual std::optional<std::string> getString(const std::string& key) const = 0;
  // The keys in the order they were first set.
  virtual std::vector<std::string> keys() const = 0;
  virtual Future<void> setString(std::string key, std::string value) = 0;
  // Removing a missing key succeeds without writing.
  virtual Future<void> remove(std::string key) = 0;
};

}  // namespace orvane::platform
