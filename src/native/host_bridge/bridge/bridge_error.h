// The host bridge's errors and their translation into channel errors.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

#include "core/errors.h"

namespace orvane::native {

class BridgeError : public Exception {
 public:
  enum class Kind {
    invalidArguments,
    geometryChanged,
    systemUnavailable,
    sourceUnavailable,
    sourceCovered,
    eventCreationFailed,
    imageEncodingFailed,
    thumbnailTooLarge,
    permissionDenied,
    inputInterrupted,
  };

  static BridgeError invalidArguments(std::string text);
  static BridgeError geometryChanged(std::int64_t currentVersion);
  static BridgeError systemUnavailable(std::string reason);
  static BridgeError sourceUnavailable();
  static BridgeError sourceCovered();
  static BridgeError eventCreationFailed();
  static BridgeError imageEncodingFailed();
  static BridgeError thumbnailTooLarge();
  static BridgeError permissionDenied();
  static BridgeError inputInterrupted();

  Kind kind() const { return kind_; }
  std::int64_t geometryVersion() const { return geometryVersion_; }
  const std::string& reason() const { return reason_; }

  std::string errorType() const override { return "BridgeError"; }
  std::string toString() const override { return message(); }

 private:
  BridgeError(Kind kind, std::string message) : Exception(std::move(message)), kind_(kind) {}

  Kind kind_;
  std::int64_t geometryVersion_ = 0;
  std::string reason_;
};

class ApplicationCatalogError : public Exception {
 public:
  enum class Kind { invalidBundleID, applicationNotFound, windowRestoreFailed };

  explicit ApplicationCatalogError(Kind kind);
  Kind kind() const { return kind_; }
  std::string errorType() const override { return "ApplicationCatalogError"; }
  std::string toString() const override { return message(); }

 private:
  Kind kind_;
};

// The channel error for a failure: fixed codes for the errors the library
// acts on, the method's fallback code for everything else. The message is
// always the error's own description.
PlatformException channelErrorFromError(const std::exception_ptr& error, const std::string& fallbackCode);

}  // namespace orvane::native
