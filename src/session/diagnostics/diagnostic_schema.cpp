/*
 * Reduces diagnostic records to an allow-list of known names, flags, bounded numbers, and words or
 * ids of a fixed form. The tables at the top are the vocabulary; sanitizeField matches one field
 * against them, sanitizeDiagnosticFields checks scope and event and runs it over the fields, and
 * sanitizeDiagnosticEnvelope adds the checks on the record around them. A bad field is dropped or
 * replaced, while a bad mandatory envelope value rejects the entire record. Results are built
 * afresh rather than edited, so an unlisted key has no way through.
 */
#include "session/diagnostics/diagnostic_schema.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <set>
#include <vector>

namespace orvane::session {
namespace {

using Names = std::set<std::string_view>;

// Events allowed per scope. An event counts only under a scope that lists it, so a shared name
// such as session-authorization-terminated is repeated under session, host-controller and
// client-controller. A new event has to be added here, or sanitizeDiagnosticFields returns nothing
// for it. Scopes and events are stored as views, so they need text that lives as long as the
// program, such as literals.
const std::map<std::string_view, Names>& scopes() {
  static const std::map<std::string_view, Names> kScopes{
      {"session",
       {"authorization-callback-failed",
        "duplicate-offer-answer-resent",
        "health",
        "ice-gathering",
        "ice-restart-already-negotiating",
        "ice-restart-answer-timeout",
        "ice-restart-offer-resend-failed",
        "ice-restart-offer-resent",
        "network-path-change-start",
        "network-path-recovery-request-failed",
        "network-restart-ack-timeout",
        "network-restart-acknowledged",
        "network-restart-await-existing",
        "network-restart-connected",
        "network-restart-offer-received",
        "network-restart-pong-received",
        "network-restart-request-send",
        "network-restart-unconfirmed-peer-connected",
        "peer-connection-state",
        "peer-hang-up-received",
        "peer-hello-received",
        "peer-network-restart-accepted",
        "peer-network-restart-throttled",
        "peer-offer-received",
        "peer-ping-received",
        "peer-pong-matched",
        "peer-replacement-connection-timeout",
        "server-hang-up-received",
        "server-peer-joined",
        "session-authorization-terminated",
        "signal-handler-failed",
        "signal-handler-negotiation-failed",
        "signal-queue-failed",
        "signal-received",
        "signal-sent",
        "signaling-refresh-complete",
        "signaling-refresh-failed-continuing",
        "signaling-refresh-start",
        "signaling-state",
        "stage",
        "stats-sampling-failed",
        "status",
        "video-sender-refresh-pulse-complete",
        "video-sender-refresh-pulse-failed",
        "video-sender-refresh-pulse-start",
        "video-track-local-peer-rebuild",
        "video-track-peer-rebuild-complete",
        "video-track-peer-rebuild-start",
        "video-track-source-switched-in-place"}},
      {"host-controller",
       {"accessibility-revoked",
        "authorization-cleanup-incomplete",
        "authorization-session-close-failed",
        "handle-closed-session",
        "network-path-change",
        "network-path-initial",
        "network-path-recovery-complete",
        "network-path-recovery-failed",
        "pairing-adoption-failed",
        "pairing-status-failed",
        "permission-verification-failed",
        "recover-remote-access",
        "remote-access-setting-failed",
        "screen-recording-revoked",
        "secure-storage-load-failed",
        "session-authorization-terminated",
        "session-status",
        "source-clear",
        "source-focus-after-capture-failed",
        "source-retention-check"}},
      {"client-controller",
       {"connection-preflight",
        "connection-preflight-skipped",
        "app-lifecycle",
        "first-rendered-frame",
        "handle-closed-session",
        "handle-failed-session",
        "handle-unsuccessful-session",
        "network-path-change",
        "network-path-first-rendered-frame",
        "network-path-frame-probe-deferred",
        "network-path-frame-probe-failed",
        "network-path-frame-probe-timeout",
        "network-path-frame-probe-unavailable",
        "network-path-initial",
        "network-path-recovery-complete",
        "network-path-recovery-deferred",
        "network-path-recovery-failed-session-preserved",
        "network-path-recovery-start",
        "session-authorization-terminated",
        "session-status",
        "source-free-state-before-pending-selection",
        "source-switch-first-rendered-frame",
        "source-switch-frame-probe-cancelled",
        "source-switch-frame-probe-failed",
        "source-switch-frame-probe-unavailable"}},
      {"control-request", {"stage"}},
      {"app", {"lifecycle", "started", "framework-error", "unhandled-error"}},
      {"credentials", {"authorization-callback-failed", "refresh-failed"}},
      {"account",
       {"auth-initialize-start", "auth-initialize-complete", "auth-initialize-failed",
        "auth-stream-failed", "auth-session-ended", "auth-lifecycle-recovery-failed",
        "auth-sign-out-revocation-skipped",
        "otp-request-start", "otp-request-complete", "otp-request-failed", "otp-request-cancelled",
        "otp-verify-start", "otp-verify-complete", "otp-verify-failed", "otp-verify-cancelled",
        "provider-auth-start", "provider-auth-complete", "provider-auth-failed",
        "provider-auth-cancelled", "otp-challenge-cancelled"}},
  };
  return kScopes;
}

// Keys kept when their value is a real boolean. The text true or the number 1 under such a key is
// not converted: sanitizeField finds no other rule for the key and drops the field.
const Names& booleanKeys() {
  static const Names kKeys{"final",
                           "terminal",
                           "online",
                           "recoveredFromOffline",
                           "sessionActive",
                           "enabled",
                           "sharingActive",
                           "retained",
                           "networkAvailable",
                           "shouldRecover",
                           "appForeground",
                           "startedForeground",
                           "renderedForeground",
                           "foreground",
                           "changed",
                           "recordedInConnectionHealth",
                           "peerConnected",
                           "everConnected",
                           "recoverable",
                           "refreshSignaling",
                           "requestsIceRestart",
                           "restored",
                           "peerRequested",
                           "countFailure",
                           "closeSession"};
  return kKeys;
}

// Keys whose values go through passesNumberRule, which takes integers and reals alike, so an
// average of 12.5 is kept. A measurement that can go below zero does not fit here, because a
// negative value loses the field. statusCode follows this wide rule, whereas httpStatusCode has a
// stricter one of its own in sanitizeField.
const Names& numericKeys() {
  static const Names kKeys{"attempt",
                           "averageControlRoundTripMs",
                           "averageNetworkPathFirstRenderedFrameMs",
                           "averageRecoveryDurationMs",
                           "averageSourceSelectionRoundTripMs",
                           "averageSourceSwitchFirstRenderedFrameMs",
                           "captureGeneration",
                           "connectedSeconds",
                           "connectionInterruptions",
                           "connectionRecoveries",
                           "controlAcknowledgements",
                           "elapsedMs",
                           "firstRenderedFrameMs",
                           "generation",
                           "height",
                           "maximumControlRoundTripMs",
                           "maximumJitterMs",
                           "maximumNetworkPathFirstRenderedFrameMs",
                           "maximumPacketLossPercent",
                           "maximumRecoveryDurationMs",
                           "maximumRoundTripTimeMs",
                           "maximumSourceSelectionRoundTripMs",
                           "maximumSourceSwitchFirstRenderedFrameMs",
                           "minimumFramesPerSecond",
                           "minimumVideoBitrateKbps",
                           "networkPathRenderedFrameRecoveries",
                           "observedSeconds",
                           "pulse",
                           "requestElapsedMs",
                           "requestTimeoutMs",
                           "routeChanges",
                           "samples",
                           "sessionGeneration",
                           "snapshotGeneration",
                           "sourceSelectionAcknowledgements",
                           "sourceSwitchRenderedFrames",
                           "stallEvents",
                           "statusCode",
                           "total",
                           "webSocketCloseCode",
                           "width"};
  return kKeys;
}

// Shared by the code field and safeDiagnosticCode, so a code added here becomes valid in both at
// once. Text outside the list turns into unknown in either place.
const Names& codeList() {
  static const Names kCodes{"host_offline",
                            "host_not_ready",
                            "room_changed",
                            "account_access_ended",
                            "account_auth_invalid",
                            "account_auth_required",
                            "account_session_ended",
                            "account_session_replaced",
                            "account_session_replacing",
                            "account_session_standby",
                            "authorization_expired",
                            "authorization_revoked",
                            "device_identity_changed",
                            "device_identity_required",
                            "device_signature_invalid",
                            "pairing_auth_invalid",
                            "pairing_ended",
                            "pairing_expired",
                            "pairing_not_found",
                            "pairing_revoked",
                            "request_replayed",
                            "session_closing",
                            "session_expired",
                            "session_not_found",
                            "unknown"};
  return kCodes;
}

// Closed word lists for text fields: a string is kept when it equals one of the key's words
// exactly, case included. Similar keys have separate lists that need separate upkeep: minimized is
// valid for both reason and validationReason, while timeout is valid for reason but not for
// validationReason.
const std::map<std::string_view, Names>& enumeratedKeys() {
  // Has to come before kKeys, whose initializer copies it into both authOperation and
  // authRequestOperation, so the two keys accept the same operations.
  static const Names kAuthOperations{
      "initialize",        "observeAuthState",         "requestEmailOtp",
      "verifyEmailOtp",    "authenticateWithProvider", "installDeviceEnrollmentSession",
      "reloadCurrentUser", "getAccessToken",           "signOut"};
  static const std::map<std::string_view, Names> kKeys{
      {"requestMethod", {"GET", "POST", "PUT", "DELETE"}},
      {"requestStage", {"token", "sign", "connect", "transport", "headers", "body", "response"}},
      {"requestRoute",
       {"remote-access", "hosts", "connect-host", "join-room", "pairing-status", "credentials",
        "other"}},
      {"authRequestStage", {"prepare", "sign", "transport", "response", "retryAttempt"}},
      {"authFailureKind", {"timeout", "socket", "tls", "http", "invalidResponse", "unknown"}},
      {"authOperation", kAuthOperations},
      {"authRequestOperation", kAuthOperations},
      {"authCode",
       {"invalidConfiguration",
        "invalidCredential",
        "invalidCode",
        "challengeExpired",
        "userDisabled",
        "operationNotAllowed",
        "userMismatch",
        "requiresRecentLogin",
        "cancelled",
        "interrupted",
        "networkUnavailable",
        "rateLimited",
        "providerConfiguration",
        "providerUiUnavailable",
        "providerFailure",
        "noCurrentUser",
        "tokenUnavailable",
        "tokenSubjectMismatch",
        "sessionCorrupt",
        "sessionExpired",
        "sessionStorageUnavailable",
        "providerSessionCleanupFailed",
        "unknown"}},
      {"authMethod", {"emailOtp", "apple", "google"}},
      {"authPurpose", {"signIn", "sensitiveAction", "accountDeletion"}},
      {"role", {"host", "client"}},
      {"phase",
       {"idle", "signaling", "waitingForPeer", "negotiating", "connecting", "connected",
        "reconnecting", "failed", "closed"}},
      {"closeReason", {"local", "peer", "transport"}},
      {"state",
       {"idle", "resumed", "inactive", "hidden", "paused", "detached", "background", "connecting",
        "connected", "disconnected", "failed", "authorizationLost", "closed",
        "RTCPeerConnectionStateNew", "RTCPeerConnectionStateConnecting",
        "RTCPeerConnectionStateConnected", "RTCPeerConnectionStateDisconnected",
        "RTCPeerConnectionStateFailed", "RTCPeerConnectionStateClosed"}},
      {"reason",
       {"busy",
        "network-unavailable",
        "host-untrusted",
        "remote-disabled",
        "identity-unavailable",
        "account-activation-mode-changed",
        "account-auth-insecure-origin",
        "account-auth-invalid-token",
        "account-auth-unavailable",
        "account-auth-untrusted-origin",
        "account-lease-incomplete",
        "account-lease-mode-missing",
        "account-lease-room-mismatch",
        "account-standby-changed",
        "app-backgrounded",
        "app-not-foreground",
        "available",
        "capture-failed",
        "catalog-unverified",
        "closed",
        "control-response-invalid",
        "control-response-too-large",
        "data-channel-closed",
        "device-identity-unavailable",
        "device-verification-downgrade",
        "expired",
        "frame-rendered-in-background",
        "ice-restart",
        "identityChanged",
        "local",
        "minimized",
        "network-path-change",
        "network-path-changed",
        "opening-application",
        "pairing-device-verification-downgrade",
        "pairing-lease-revision-regressed",
        "pairing-local-identity-changed",
        "pairing-peer-identity-changed",
        "pairing-session-model-changed",
        "pairing-status-credential-mismatch",
        "peer",
        "peer-identity-invalid",
        "peer-identity-unavailable",
        "permissionDenied",
        "phone-identity-incomplete",
        "renderer-failed",
        "renderer-not-ready",
        "replaced",
        "revoked",
        "saved-mac-identity-mismatch",
        "selection-not-sent",
        "selection-rejected",
        "session-closed",
        "session-ended",
        "session-interrupted",
        "session-peer-identity-changed",
        "source-removed",
        "source-unavailable",
        "stale-frame",
        "systemUnavailable",
        "timeout",
        "transport",
        "unknown"}},
      {"validationReason",
       {"available", "closed", "minimized", "identityChanged", "permissionDenied",
        "systemUnavailable", "unknown"}},
      {"captureFailureReason",
       {"first-frame-timeout", "stream-stopped", "capture-operation-failed", "operation-timeout",
        "unknown"}},
      {"validationObservation",
       {"returned", "timeout", "platform-error", "missing-plugin", "decode-error",
        "unknown-error"}},
      {"validationStage",
       {"arguments", "permission", "display-bounds", "quartz-initial", "owner-identity",
        "ax-window-match", "ax-minimized", "quartz-final", "offscreen-geometry",
        "visibility-transition", "complete", "system-status", "native-result", "source-identity",
        "source-identity-missing", "source-identity-mismatch", "unknown"}},
      {"stage",
       {"connect-host", "end-account", "join-room", "credentials-refresh", "wss-connect",
        "peer-offer-wait", "offer-answer", "ice-connected", "renderer-ready", "fetch-status",
        "merge-status", "validate-pairing", "adopt-confirmed", "update-safety-code",
        "configure-peer", "validate", "persist-pairing", "activate-account", "rotate-credential"}},
      {"basis",
       {"operation", "negotiation", "ice-checking", "initial-frame", "source-selection",
        "network-path"}},
      {"outcome", {"started", "complete", "failed", "cancelled"}},
      {"accountApiErrorKind",
       {"server", "unexpectedStatus", "invalidResponse", "responseTooLarge", "timeout",
        "transport"}},
      {"surface", {"main", "probe"}},
      {"sender", {"server", "peer"}},
      {"operation",
       {"subscriptions", "input-release", "capture-stop", "session-close", "control-drain",
        "final-input-release", "final-capture-stop", "eventual-input-release"}},
      {"signalType",
       {"hello", "offer", "answer", "iceCandidate", "peerJoined", "hangUp", "ping", "pong",
        "networkRestart"}},
      {"gatheringEvent", {"complete", "connection-failed", "connection-timeout", "session-close"}},
      {"errorType",
       {"ControlPlaneException", "ProtocolFormatException", "StateError", "TimeoutException",
        "SocketException", "HandshakeException", "PlatformException", "MissingPluginException",
        "FormatException", "ArgumentError", "FileSystemException", "UnsupportedError",
        "AccountAuthException", "AccountApiException", kUiToolkitErrorType, "unknown"}},
      {"code", codeList()},
  };
  return kKeys;
}

const Names& interfaceListKeys() {
  static const Names kKeys{"interfaces", "previousInterfaces", "currentInterfaces"};
  return kKeys;
}

// These are seven kinds, and sanitizeField refuses a list longer than 7. An eighth kind means
// raising that limit too, or a list naming each kind once would be dropped.
const Names& interfaceKinds() {
  static const Names kKinds{"wifi", "mobile", "ethernet", "vpn", "bluetooth", "other", "none"};
  return kKinds;
}

// Counter maps and the names each may hold. sanitizeField walks the vector to build its result, so
// the counters come out in this order whatever order the input had.
const std::map<std::string_view, std::vector<std::string_view>>& counterKeys() {
  static const std::map<std::string_view, std::vector<std::string_view>> kKeys{
      {"routeSamples", {"direct", "relay", "unknown"}},
      {"relayTransportSamples", {"udp", "tcp", "tls", "tls443", "unknown"}},
      {"qualitySamples", {"good", "degraded", "poor", "unknown"}},
      {"videoSamples", {"inactive", "waiting", "flowing", "stalled"}},
      {"candidateTypeCounts", {"host", "serverReflexive", "peerReflexive", "relay", "unknown"}},
      {"candidateProtocolCounts", {"udp", "tcp", "unknown"}},
      {"relayCandidateTcpTypeCounts", {"active", "passive", "simultaneousOpen", "unknown"}},
  };
  return kKeys;
}

// Exact both as a double and as a 64-bit integer, so the cast in passesNumberRule loses nothing
// and both kinds of number share one upper limit.
constexpr double kLargestNumber = 2'000'000'000'000.0;

bool passesNumberRule(const Value& value) {
  if (const auto* integer = value.ifInt()) {
    return *integer >= 0 && *integer <= static_cast<std::int64_t>(kLargestNumber);
  }
  if (const auto* real = value.ifDouble()) {
    return std::isfinite(*real) && *real >= 0 && *real <= kLargestNumber;
  }
  return false;
}

// For values that must be integers by type: a real is refused even when it is 3.0, which
// passesNumberRule alone would take.
bool isIntegerPassingNumberRule(const Value& value) {
  return value.isInt() && passesNumberRule(value);
}

// The length must match exactly, and upper-case digits fail, which leaves an id one possible
// spelling: with length 4, 00ff passes and 00FF does not.
bool isLowerHex(std::string_view text, std::size_t length) {
  return text.size() == length && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Both length limits are inclusive. A minimum of 1 is what refuses an empty text, since all_of is
// true for an empty range. Comparing characters directly keeps the test independent of the locale.
bool isDigits(std::string_view text, std::size_t minimum, std::size_t maximum) {
  return text.size() >= minimum && text.size() <= maximum &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Applies the rule that fits the key and returns the value to store, or nothing to drop the field.
// requestId and httpStatusCode are settled first and never reach the tables. The boolean and
// numeric tests combine key and type, so on a wrong type control moves on, finds no further rule
// and ends at the final nullopt. The scope matters for requestId alone, which is dropped outside
// control-request.
std::optional<Value> sanitizeField(std::string_view scope, std::string_view key,
                                   const Value& value) {
  if (key == "requestId") {
    const auto* text = value.ifString();
    if (scope == "control-request" && text != nullptr && isLowerHex(*text, 32)) return value;
    return std::nullopt;
  }
  if (key == "httpStatusCode") {
    const auto* code = value.ifInt();
    if (code != nullptr && *code >= 100 && *code <= 599) return value;
    return std::nullopt;
  }
  if (booleanKeys().contains(key) && value.isBool()) {
    return value;
  }
  if (numericKeys().contains(key) && passesNumberRule(value)) {
    return value;
  }
  if (auto found = enumeratedKeys().find(key); found != enumeratedKeys().end()) {
    const auto* text = value.ifString();
    if (text != nullptr && found->second.contains(*text)) return value;
    // These three keys survive bad input: an unlisted word, or a value that is not text, becomes
    // unknown. The other keys of the table are dropped instead, even where their own list contains
    // unknown, as with authCode.
    if (key == "errorType" || key == "code" || key == "reason") return Value("unknown");
    return std::nullopt;
  }
  if (interfaceListKeys().contains(key)) {
    const auto* list = value.ifList();
    if (list == nullptr || list->size() > 7) return std::nullopt;
    // The set removes duplicates and sorts, so the result depends on which kinds are present and
    // not on their order: wifi, vpn, wifi becomes vpn, wifi. Elements that are unlisted or not
    // text are left out, so a list made up of them comes back empty but is still kept.
    std::set<std::string> kinds;
    for (const auto& element : *list) {
      const auto* text = element.ifString();
      if (text != nullptr && interfaceKinds().contains(*text)) kinds.insert(*text);
    }
    ValueList result;
    for (const auto& kind : kinds) result.emplace_back(kind);
    return Value(std::move(result));
  }
  if (auto found = counterKeys().find(key); found != counterKeys().end()) {
    const auto* map = value.ifMap();
    if (map == nullptr) return std::nullopt;
    ValueMap result;
    for (const auto name : found->second) {
      // Looks up the allowed names in the input instead of walking the input, so extra entries are
      // ignored. A missing or unfit counter is left out, not set to 0: routeSamples with direct 3
      // and relay -1 keeps direct 3 alone. The map is kept even when it ends up empty.
      const Value* counter = map->find(name);
      if (counter != nullptr && isIntegerPassingNumberRule(*counter)) {
        result.append(std::string(name), *counter);
      }
    }
    return Value(std::move(result));
  }
  return std::nullopt;
}

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not. The month has to be 1 to 12, because
// it indexes the array without a check; isRecordTime tests it first.
int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Does no checks itself: the characters must exist and be digits, which the shape loop in
// isRecordTime has established before the calls. At most four digits are read there, so int cannot
// overflow. For 2024 the result goes 2, 20, 202, 2024.
int digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  int result = 0;
  for (std::size_t i = 0; i < count; ++i) result = result * 10 + (text[at + i] - '0');
  return result;
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction of 1 to 6 digits, then Z; a real
// calendar date and time of day.
bool isRecordTime(std::string_view text) {
  // The shape takes 19 characters and Z one more, so 20 is the shortest valid text, and the loop
  // and substr below stay inside it. The upper limit is only a coarse early exit: with six
  // fraction digits the longest valid text has 27 characters.
  if (text.size() < 20 || text.size() > 32) return false;
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char expected = kShape[i];
    const char c = text[i];
    if (expected == 'd' ? (c < '0' || c > '9') : c != expected) return false;
  }
  std::string_view rest = text.substr(kShape.size());
  if (rest.starts_with('.')) {
    // Leaves out the leading dot and the last character, whatever that is: .123Z gives 123, and Z
    // remains for the test below. For a lone dot the length wraps around to a huge value, which
    // substr clamps, and the empty fraction then fails isDigits.
    const auto fraction = rest.substr(1, rest.size() - 2);
    if (!isDigits(fraction, 1, 6)) return false;
    rest = rest.substr(rest.size() - 1);
  }
  if (rest != "Z") return false;
  const int year = digitsAt(text, 0, 4);
  const int month = digitsAt(text, 5, 2);
  const int day = digitsAt(text, 8, 2);
  // The order matters: && tests the month before daysInMonth uses it as an index. 2023-02-29 fails
  // because that month has 28 days, while 2024-02-29 passes. Second 60 is refused, so a leap
  // second is not a valid record time.
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month) &&
         digitsAt(text, 11, 2) < 24 && digitsAt(text, 14, 2) < 60 && digitsAt(text, 17, 2) < 60;
}

bool isVersionText(std::string_view text) {
  if (text == "unknown") return true;
  std::size_t start = 0;
  for (int group = 0; group < 3; ++group) {
    const auto end = group < 2 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos || !isDigits(text.substr(start, end - start), 1, 6)) {
      return false;
    }
    start = end + 1;
  }
  return true;
}

// Gives null both for a missing key and for a value that is not text, so callers need a single
// test.
const std::string* textOf(const ValueMap& map, std::string_view key) {
  const Value* value = map.find(key);
  return value != nullptr ? value->ifString() : nullptr;
}

}  // namespace

// Returns nothing for an unlisted scope or event, but an empty map when the pair is listed and no
// field survives, so a caller can tell a refused event from one without details. Fields keep their
// input order. For scope control-request and event stage, the fields stage = join-room and note =
// x come back as stage = join-room alone.
std::optional<ValueMap> sanitizeDiagnosticFields(std::string_view scope, std::string_view event,
                                                 const ValueMap& fields) {
  const auto found = scopes().find(scope);
  if (found == scopes().end() || !found->second.contains(event)) {
    return std::nullopt;
  }
  ValueMap result;
  for (const auto& [key, value] : fields) {
    if (auto kept = sanitizeField(scope, key, value)) {
      result.append(key, std::move(*kept));
    }
  }
  return result;
}

// Checks a parsed log line and rebuilds it as a new record. Mandatory values are tested in turn
// and the first failure rejects the record; sessionId and droppedBefore are optional and are just
// left out when missing or malformed. Known keys are appended in a fixed order, so an extra key at
// the top level disappears. The output satisfies the same checks, so passing a stored record
// through again keeps its content.
std::optional<ValueMap> sanitizeDiagnosticEnvelope(const Value& line) {
  const auto* record = line.ifMap();
  if (record == nullptr || record->get("schemaVersion") != Value(1)) return std::nullopt;
  const auto* scope = textOf(*record, "scope");
  const auto* event = textOf(*record, "event");
  const auto* fields = record->get("fields").ifMap();
  const auto* utc = textOf(*record, "utc");
  if (scope == nullptr || event == nullptr || fields == nullptr || utc == nullptr ||
      !isRecordTime(*utc)) {
    return std::nullopt;
  }
  // Also settles scope and event: an unlisted pair gives nothing, and the record is rejected with
  // it, however valid the rest may be.
  auto sanitizedFields = sanitizeDiagnosticFields(*scope, *event, *fields);
  if (!sanitizedFields) return std::nullopt;
  const Value& sequence = record->get("sequence");
  const Value& monotonicMs = record->get("monotonicMs");
  if (!isIntegerPassingNumberRule(sequence) || !isIntegerPassingNumberRule(monotonicMs)) {
    return std::nullopt;
  }
  const auto* processId = textOf(*record, "processId");
  if (processId == nullptr || !isLowerHex(*processId, 16)) return std::nullopt;
  const auto* platform = textOf(*record, "platform");
  const auto* role = textOf(*record, "role");
  const auto* channel = textOf(*record, "channel");
  // Each null test stands before its dereference in the || chain, so a missing value rejects the
  // record without being read. The role list repeats the one for the role field in enumeratedKeys;
  // a new role has to be added to both.
  if (platform == nullptr || !Names{"ios", "android", "macos"}.contains(*platform) ||
      role == nullptr || !Names{"host", "client"}.contains(*role) || channel == nullptr ||
      !Names{"release", "profile", "debug"}.contains(*channel)) {
    return std::nullopt;
  }
  const auto* version = textOf(*record, "version");
  const auto* build = textOf(*record, "build");
  // The build has to be text: a build stored as the integer 42 gives a null pointer and rejects
  // the record, while the string 42 passes.
  if (version == nullptr || build == nullptr || !isVersionText(*version) ||
      !(*build == "unknown" || isDigits(*build, 1, 12))) {
    return std::nullopt;
  }
  ValueMap result;
  result.append("schemaVersion", 1);
  result.append("utc", *utc);
  result.append("sequence", sequence);
  result.append("monotonicMs", monotonicMs);
  result.append("processId", *processId);
  if (const auto* sessionId = textOf(*record, "sessionId");
      sessionId && isLowerHex(*sessionId, 16)) {
    result.append("sessionId", *sessionId);
  }
  result.append("platform", *platform);
  result.append("role", *role);
  result.append("version", *version);
  result.append("build", *build);
  result.append("channel", *channel);
  result.append("scope", *scope);
  result.append("event", *event);
  result.append("fields", std::move(*sanitizedFields));
  if (const Value& dropped = record->get("droppedBefore"); isIntegerPassingNumberRule(dropped)) {
    result.append("droppedBefore", dropped);
  }
  return result;
}

// Maps a code to one that the code field accepts unchanged. The match is exact: host_offline comes
// back as it is, while Host_Offline or an empty text becomes unknown.
std::string safeDiagnosticCode(std::string_view code) {
  return codeList().contains(code) ? std::string(code) : std::string("unknown");
}

}  // namespace orvane::session
