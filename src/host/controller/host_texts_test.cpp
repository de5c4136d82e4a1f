/*
 * Checks the failure sentences, the diagnostic maps and the safety texts against tables of
 * expected results. The failure tests wrap real exception objects in exception pointers, pass them
 * through the function under test and compare the whole sentence or map. Several inputs fit more
 * than one rule or differ only in type, which pins down the order of the checks as well as the
 * wording. The tests share only constants, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "account_api/account_api_exception.h"
#include "core/errors.h"
#include "host/controller/host_error_texts.h"
#include "host/controller/host_failure_diagnostics.h"
#include "host/controller/system_safety_texts.h"
#include "platform/http_types.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::host {
namespace {

// These three sentences are written out again here because the source returns them as plain
// literals. A change of wording there has to be repeated here, while kNetworkSentence comes from
// the header and follows by itself.
const std::string kVerify = "The secure phone connection could not be verified. Reconnect the phone.";
const std::string kReach =
    "The phone could not reach this computer on the current networks. Try reconnecting or changing networks.";
const std::string kEnded = "The secure phone connection ended. The phone can reconnect automatically.";

// The exception is stored under its static type E, so each case must pass the concrete type for
// the matching handler to catch it.
template <typename E>
std::exception_ptr failure(E error) {
  return std::make_exception_ptr(std::move(error));
}

TEST(HostTexts, SessionFailureGroupsAreTestedInOrder) {
  // "Signature check timeout" fits both the network and the identity group and so proves their
  // order. The mixed case and the outer blanks prove that the text is normalized first. A missing
  // message, an empty one and one without a known word share the closing sentence.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"Signature check timeout", kNetworkSentence},  // network words win over identity words
      {"  WebSocket closed ", kNetworkSentence},
      {"host lookup failed", kNetworkSentence},
      {"Invalid signal from peer", kVerify},
      {"could not be verified", kVerify},
      {"ICE connection failed", kReach},
      {"Could not restart the connection", kReach},
      {"Bad state: closed", kEnded},
      {std::nullopt, kEnded},
      {"", kEnded},
  };
  // A missing message is printed as "none", which tells its failure report apart from that of the
  // empty string.
  for (const auto& [message, text] : cases) EXPECT_EQ(hostSessionFailureMessage(message), text) << message.value_or("none");
}

TEST(HostTexts, ReadableErrorsFirstMatchWins) {
  // The refusal keeps its own text although its code is "session_closing". The two account errors
  // differ in code: only "device_revoked" leads to the sentence about trust, and the one without a
  // code becomes a network failure. The last channel error contains "connection refused" and
  // "errno", so its message is replaced instead of shown. The StateError is neither of the two
  // exempt texts and reaches kReach through the words "peer connection".
  const std::pair<std::exception_ptr, std::string> cases[] = {
      {failure(session::ControlPlaneException(409, "The room is closing.", "session_closing", std::nullopt)),
       "The room is closing."},
      {failure(account_api::AccountApiException(account_api::AccountApiErrorKind::server, "revoked", 403,
                                                "device_revoked")),
       "This computer is no longer trusted. Sign in again or add it from your account."},
      {failure(account_api::AccountApiException(account_api::AccountApiErrorKind::timeout, "slow")),
       kNetworkSentence},
      {failure(SocketException("reset")), kNetworkSentence},
      {failure(TimeoutException("slow")), kNetworkSentence},
      {failure(platform::HttpException("bad status line")), kNetworkSentence},
      {failure(HandshakeException("certificate")), kNetworkSentence},
      {failure(PlatformException("focus_failed", "  The window could not be focused.  ")),
       "The window could not be focused."},
      {failure(PlatformException("focus_failed")), "A remote action could not be completed."},
      {failure(PlatformException("focus_failed", " ")), "A remote action could not be completed."},
      {failure(PlatformException("x", "failed (OS Error: Connection refused, errno = 111)")), kNetworkSentence},
      {failure(StateError("The peer connection failed")), kReach},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(readableError(error), text) << errorTextOf(error);
  // Lowering the case turns "Address =" into the listed "address =", spacing included.
  EXPECT_TRUE(hostMessageContainsConnectionImplementationDetails("  Address = 10.0.0.1 "));
  EXPECT_FALSE(hostMessageContainsConnectionImplementationDetails("The window closed"));
}

TEST(HostTexts, FailureDiagnosticsCarryNoMessages) {
  // Status 404 with a listed code keeps both values, while 418 with "made_up" loses the status and
  // has its code replaced. The same lease text gives a reason as ProtocolFormatException but
  // "unknown" as plain FormatException, so the type chooses the table before the text is looked
  // at. The runtime_error stands for exceptions outside the program's own hierarchy.
  const std::pair<std::exception_ptr, ValueMap> cases[] = {
      {failure(session::ControlPlaneException(404, "gone", "pairing_not_found", std::nullopt)),
       ValueMap{{"errorType", Value("ControlPlaneException")}, {"reason", Value("unknown")},
                {"statusCode", Value(404)}, {"code", Value("pairing_not_found")}}},
      {failure(session::ControlPlaneException(418, "teapot", "made_up", std::nullopt)),
       ValueMap{{"errorType", Value("ControlPlaneException")}, {"reason", Value("unknown")},
                {"code", Value("unknown")}}},
      {failure(StateError("The session is closed")),
       ValueMap{{"errorType", Value("StateError")}, {"reason", Value("session-closed")}}},
      {failure(StateError("Something else")), ValueMap{{"errorType", Value("StateError")}, {"reason", Value("unknown")}}},
      {failure(ProtocolFormatException("Account lease is missing its access mode")),
       ValueMap{{"errorType", Value("ProtocolFormatException")}, {"reason", Value("account-lease-mode-missing")}}},
      {failure(FormatException("Account lease is missing its access mode")),
       ValueMap{{"errorType", Value("FormatException")}, {"reason", Value("unknown")}}},
      {failure(TimeoutException("slow")), ValueMap{{"errorType", Value("TimeoutException")}, {"reason", Value("unknown")}}},
      {failure(MissingPluginException("none")),
       ValueMap{{"errorType", Value("MissingPluginException")}, {"reason", Value("unknown")}}},
      {failure(UnsupportedError("no")), ValueMap{{"errorType", Value("unknown")}, {"reason", Value("unknown")}}},
      {failure(std::runtime_error("raw")), ValueMap{{"errorType", Value("unknown")}, {"reason", Value("unknown")}}},
  };
  // Whole maps are compared, so an extra entry, such as a leaked message, would fail the test too.
  for (const auto& [error, map] : cases) EXPECT_EQ(hostPairingFailureDiagnostics(error), map) << errorTextOf(error);
}

TEST(HostTexts, SafetyTextsByStateAndReason) {
  using R = HostSystemBlockReason;
  // One locked status serves two checks below that differ only in the last argument, which decides
  // between a promise to resume and a request to unlock.
  const auto locked = HostSystemStatus::unavailable(R::screenLocked);
  // With the computer available, the second argument alone changes the title.
  EXPECT_EQ(systemSafetyTitle(HostSystemStatus::availableNow(), false), "Computer is available");
  EXPECT_EQ(systemSafetyTitle(HostSystemStatus::availableNow(), true), "Remote access is resuming");
  EXPECT_EQ(systemSafetyTitle(HostSystemStatus::unavailable(R::screensSleep), false), "Computer is sleeping");
  EXPECT_EQ(systemSafetyTitle(HostSystemStatus::unavailable(R::unknown), false), "Sharing is paused for safety");
  // The status is available here, yet the expected text speaks of checking access, so an available
  // computer can still have a step to wait for.
  EXPECT_EQ(systemSafetyDescription(HostSystemStatus::availableNow(), true, true),
            "Checking screen capture and input access\u2026");
  EXPECT_EQ(systemSafetyDescription(locked, false, true),
            "Remote access resumes automatically when you unlock this computer.");
  EXPECT_EQ(systemSafetyDescription(locked, false, false), "Unlock this computer before starting a new share.");
  // An unknown reason asks for a restart even with the last argument true, where the locked screen
  // promises to resume.
  EXPECT_EQ(systemSafetyDescription(HostSystemStatus::unavailable(R::unknown), false, true),
            "Restart the app before sharing again.");
  EXPECT_EQ(systemSafetyDescription(HostSystemStatus::unavailable(R::powerOff), false, true),
            "Sharing is unavailable while this computer signs out.");
  EXPECT_EQ(systemStoppedMessage(R::deviceSleep), "Sharing stopped because this computer went to sleep.");
  EXPECT_EQ(systemStoppedMessage(R::sessionInactive), "Sharing stopped because this computer switched users.");
  // No reason at all is a case of its own and blames the monitoring, not the computer's state.
  EXPECT_EQ(systemStoppedMessage(std::nullopt),
            "Sharing stopped because this computer's safety monitoring became unavailable.");
}

}  // namespace
}  // namespace orvane::host
