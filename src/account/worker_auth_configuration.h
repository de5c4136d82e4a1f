// Where and as what the sign-in API is reached.
#pragma once

#include <string>
#include <string_view>

namespace orvane::account {

class WorkerAuthConfiguration {
 public:
  // Validates the base URI (absolute, a host name of letters, digits, ".",
  // "-" and "_" or an IP address, no user information, query or fragment,
  // empty or "/" path, https, or http on localhost, 127.0.0.1 or ::1) and
  // the platform ("ios", "android" or "macos" after trimming and
  // lower-casing). AccountAuthException invalidConfiguration, operation
  // initialize, otherwise.
  explicit WorkerAuthConfiguration(std::string_view baseUri, std::string_view platform = "macos");

  // Trims and parses the text; "The account server URL is invalid." when
  // it is not a valid base URI.
  static WorkerAuthConfiguration fromString(std::string_view text);

  // The origin's normalised text: scheme and authority, no trailing slash.
  const std::string& baseUri() const { return baseUri_; }
  const std::string& platform() const { return platform_; }
  // The base URI resolved with an absolute path (which may carry a query).
  std::string resolve(std::string_view path) const { return baseUri_ + std::string(path); }

  friend bool operator==(const WorkerAuthConfiguration&, const WorkerAuthConfiguration&) = default;

 private:
  std::string baseUri_;
  std::string platform_;
};

}  // namespace orvane::account
