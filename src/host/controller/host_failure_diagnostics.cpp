/*
 * Reduces a failure to labels drawn from fixed lists, so that free text from an error does not
 * reach the diagnostic map. hostPairingFailureDiagnostics rethrows the failure and sorts it by
 * type; state and format errors then have their message looked up in a table that gives a short
 * reason, while refusals are checked against lists of statuses and codes. What the lists do not
 * contain becomes "unknown" or, for a status, is left out. failureTypeOf is separate and gives the
 * type name alone.
 */
#include "host/controller/host_failure_diagnostics.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "core/errors.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::host {
namespace {

// Texts are matched whole, so a reworded StateError message falls back to "unknown" until its row
// is changed too. The standby row repeats the wording of kStandbyChangedText. The array size must
// equal the number of rows: a larger one would add empty pairs, and an empty message would then
// match one and yield an empty reason.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kStateReasons{{
    {"The saved computer identity no longer matches this app", "saved-mac-identity-mismatch"},
    {"The control server tried to disable device verification", "device-verification-downgrade"},
    {"The paired phone identity is incomplete", "phone-identity-incomplete"},
    {"The paired device identity changed during the session", "session-peer-identity-changed"},
    {"The session is closed", "session-closed"},
    {"The account standby changed before activation", "account-standby-changed"},
    {"Device identity is unavailable", "device-identity-unavailable"},
    {"The verified peer identity is unavailable", "peer-identity-unavailable"},
    {"Account authentication is unavailable", "account-auth-unavailable"},
    {"Account authentication requires HTTPS or a loopback server", "account-auth-insecure-origin"},
    {"Account authentication is not allowed for this control server", "account-auth-untrusted-origin"},
    {"Account authentication returned an invalid token", "account-auth-invalid-token"},
}};

// Used for ProtocolFormatException only. Some texts nearly repeat those in kStateReasons, such as
// "The paired device identity changed" with and without "during the session", but they have
// different reasons, so each type needs its own table.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kFormatReasons{{
    {"Pairing status does not match its saved credential", "pairing-status-credential-mismatch"},
    {"Pairing status changed its session model", "pairing-session-model-changed"},
    {"Account session status moved to an older lease revision", "pairing-lease-revision-regressed"},
    {"The saved local device identity changed", "pairing-local-identity-changed"},
    {"The paired device identity changed", "pairing-peer-identity-changed"},
    {"The pairing attempted to disable device identity verification", "pairing-device-verification-downgrade"},
    {"The paired device identity is invalid", "peer-identity-invalid"},
    {"Account lease does not match the standby room", "account-lease-room-mismatch"},
    {"Account lease is missing its access mode", "account-lease-mode-missing"},
    {"The account session activation mode changed unexpectedly", "account-activation-mode-changed"},
    {"Account session lease facade is incomplete", "account-lease-incomplete"},
    {"Control plane response must be an object", "control-response-invalid"},
    {"Control plane response exceeds 64 KiB", "control-response-too-large"},
}};

constexpr std::array<int, 14> kKnownStatuses{400, 401, 403, 404, 408, 409, 410, 413, 422, 429, 500, 502, 503, 504};

constexpr std::array<std::string_view, 17> kKnownCodes{
    "pairing_not_found",        "pairing_expired",           "pairing_revoked",         "pairing_auth_invalid",
    "account_auth_required",    "account_auth_invalid",      "account_session_standby", "account_session_replacing",
    "account_session_ended",    "account_session_replaced",  "session_closing",         "session_expired",
    "session_not_found",        "request_replayed",          "device_identity_changed", "device_identity_required",
    "device_signature_invalid"};

// N is deduced from the argument, which lets one function serve both tables despite their
// different sizes. The comparison is exact, including case and punctuation.
template <std::size_t N>
std::string lookUp(const std::array<std::pair<std::string_view, std::string_view>, N>& table,
                   const std::string& message) {
  for (const auto& [text, reason] : table) {
    if (text == message) return std::string(reason);
  }
  return "unknown";
}

}  // namespace

ValueMap hostPairingFailureDiagnostics(const std::exception_ptr& error) {
  try {
    // A null pointer must not be passed in. The specific handlers stand before the one for
    // Exception, which would otherwise take the types derived from it and lose their reasons.
    std::rethrow_exception(error);
  } catch (const session::ControlPlaneException& refusal) {
    // The reason stays "unknown" for every refusal; the code added below tells refusals apart.
    ValueMap map{{"errorType", Value("ControlPlaneException")}, {"reason", Value("unknown")}};
    const int status = refusal.statusCode();
    // An unlisted status such as 418 adds no "statusCode" entry at all, whereas an unlisted code
    // is still recorded as "unknown".
    if (std::find(kKnownStatuses.begin(), kKnownStatuses.end(), status) != kKnownStatuses.end()) {
      map.append("statusCode", Value(status));
    }
    const auto& code = refusal.code();
    // The presence test comes first, so the code is read only when there is one; a missing code
    // ends up as "unknown".
    const bool known = code && std::find(kKnownCodes.begin(), kKnownCodes.end(), *code) != kKnownCodes.end();
    map.append("code", Value(known ? *code : std::string("unknown")));
    return map;
  } catch (const ProtocolFormatException& format) {
    return ValueMap{{"errorType", Value("ProtocolFormatException")}, {"reason", Value(lookUp(kFormatReasons, format.message()))}};
  } catch (const StateError& state) {
    return ValueMap{{"errorType", Value("StateError")}, {"reason", Value(lookUp(kStateReasons, state.message()))}};
  } catch (const Exception& other) {
    // These types keep their name but get no reason, even if the message appears in a table above.
    // A type outside the list is recorded as "unknown".
    static constexpr std::array<std::string_view, 7> kNamed{"TimeoutException", "SocketException",
                                                            "HandshakeException", "PlatformException",
                                                            "MissingPluginException", "FormatException",
                                                            "ArgumentError"};
    const std::string type = other.errorType();
    const bool named = std::find(kNamed.begin(), kNamed.end(), type) != kNamed.end();
    return ValueMap{{"errorType", Value(named ? type : std::string("unknown"))}, {"reason", Value("unknown")}};
  } catch (...) {
    return ValueMap{{"errorType", Value("unknown")}, {"reason", Value("unknown")}};
  }
}

std::string failureTypeOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& failure) {
    // The type name is passed on as it is, without the kNamed filter used above.
    return failure.errorType();
  } catch (...) {
    return "Object";
  }
}

}  // namespace orvane::host
