/*
 * Gives each bridge failure its fixed text and translates exceptions into channel errors. The
 * factories build a BridgeError with its kind and, for two kinds, extra data;
 * channelErrorFromError later turns kind and data into a code, a message and details. Kinds
 * without a code of their own take the fallback code the caller supplies.
 */
#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

BridgeError BridgeError::invalidArguments(std::string text) {
  return BridgeError(Kind::invalidArguments, std::move(text));
}

// Carries the current version along, so that the channel error can hand it to the receiver in its
// details.
BridgeError BridgeError::geometryChanged(std::int64_t currentVersion) {
  BridgeError error(Kind::geometryChanged,
                    "The selected source moved or resized. Refresh its geometry before sending input.");
  error.geometryVersion_ = currentVersion;
  return error;
}

// The text is the same for every reason; the reason itself travels separately and ends up in the
// error's details.
BridgeError BridgeError::systemUnavailable(std::string reason) {
  BridgeError error(Kind::systemUnavailable,
                    "Remote viewing and control are unavailable while this computer is locked or sleeping.");
  error.reason_ = std::move(reason);
  return error;
}

BridgeError BridgeError::sourceUnavailable() {
  return BridgeError(Kind::sourceUnavailable, "The selected source is no longer available.");
}

BridgeError BridgeError::sourceCovered() {
  return BridgeError(Kind::sourceCovered, "Another program's window covers the selected source at that point.");
}

BridgeError BridgeError::eventCreationFailed() {
  return BridgeError(Kind::eventCreationFailed, "The X server could not create the requested input event.");
}

BridgeError BridgeError::imageEncodingFailed() {
  return BridgeError(Kind::imageEncodingFailed, "Orvane could not encode the requested source image.");
}

BridgeError BridgeError::thumbnailTooLarge() {
  return BridgeError(Kind::thumbnailTooLarge, "The window thumbnail exceeded the safe transfer size.");
}

BridgeError BridgeError::permissionDenied() {
  return BridgeError(Kind::permissionDenied,
                     "Remote access is paused. Restore screen capture and input access on your computer.");
}

BridgeError BridgeError::inputInterrupted() {
  return BridgeError(Kind::inputInterrupted, "Remote input was interrupted by a fail-safe state change.");
}

namespace {

std::string catalogText(ApplicationCatalogError::Kind kind) {
  switch (kind) {
    case ApplicationCatalogError::Kind::invalidBundleID:
      return "Choose a valid app.";
    case ApplicationCatalogError::Kind::applicationNotFound:
      return "This app is no longer available. Refresh the app list and try again.";
    case ApplicationCatalogError::Kind::windowRestoreFailed:
      return "This app's window could not be brought forward. Try again on your computer.";
  }
  // Reached only if kind holds a value outside the enumerators handled above.
  return {};
}

}  // namespace

// The text is fixed at construction from the kind, so message() and kind() cannot disagree.
ApplicationCatalogError::ApplicationCatalogError(Kind kind) : Exception(catalogText(kind)), kind_(kind) {}

// Rethrows the stored exception to learn its type, so the pointer must not be null. The handlers
// run from specific to general: ApplicationCatalogError derives from Exception, and with the
// Exception handler first its own codes would be lost.
PlatformException channelErrorFromError(const std::exception_ptr& error, const std::string& fallbackCode) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    // Already a channel error.
    return e;
  } catch (const BridgeError& e) {
    switch (e.kind()) {
      case BridgeError::Kind::permissionDenied:
        return PlatformException("permission_denied", e.message());
      case BridgeError::Kind::geometryChanged:
        return PlatformException("geometry_changed", e.message(),
                                 Value(ValueMap{{"geometryVersion", Value(static_cast<long long>(e.geometryVersion()))}}));
      case BridgeError::Kind::systemUnavailable:
        return PlatformException("system_unavailable", e.message(), Value(ValueMap{{"reason", Value(e.reason())}}));
      case BridgeError::Kind::inputInterrupted:
        return PlatformException("input_interrupted", e.message());
      // The remaining kinds, such as sourceUnavailable and sourceCovered, keep their text but
      // share the caller's code, so a receiver cannot tell them apart by code.
      default:
        return PlatformException(fallbackCode, e.message());
    }
  } catch (const ApplicationCatalogError& e) {
    switch (e.kind()) {
      case ApplicationCatalogError::Kind::applicationNotFound:
        return PlatformException("application_not_found", e.message());
      case ApplicationCatalogError::Kind::invalidBundleID:
        // An invalid id is reported under the general argument code, not under one of its own.
        return PlatformException("invalid_arguments", e.message());
      // Of the kinds given a text above, this leaves windowRestoreFailed.
      default:
        return PlatformException(fallbackCode, e.message());
    }
  } catch (const Exception& e) {
    return PlatformException(fallbackCode, e.message());
  } catch (const std::exception& e) {
    return PlatformException(fallbackCode, std::string(e.what()));
  } catch (...) {
    // Even a thrown object outside both exception families becomes a channel error, though with no
    // detail to report.
    return PlatformException(fallbackCode, std::string("unknown error"));
  }
}

}  // namespace orvane::native
