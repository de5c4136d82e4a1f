/*
 * Turns a caught failure into a sentence for the user. readableError rethrows the failure to sort
 * it by type: some types have a set answer, some pass their own text on, and the rest go to
 * hostSessionFailureMessage, which picks a sentence by searching the error text for words. Nothing
 * is kept between calls, so the outcome depends on the order in which the handlers and word groups
 * are tried.
 */
#include "host/controller/host_error_texts.h"

#include "host/controller/host_texts_lifecycle.h"

#include "account_api/account_api_exception.h"
#include "core/errors.h"
#include "core/text.h"
#include "platform/http_types.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::host {

// The search respects case, so callers lower the text first and give their words in lower case. A
// word also matches inside a longer one.
bool containsAny(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view word : words) {
    if (text.find(word) != std::string_view::npos) return true;
  }
  return false;
}

bool hostMessageContainsConnectionImplementationDetails(std::string_view message) {
  const std::string normalized = asciiLower(trimUnicode(message));
  return containsAny(normalized, {"socketconnection", "socketexception", "websocket", "handshakeconnection",
                                  "connection refused", "address =", "port =", "errno"});
}

std::string hostSessionFailureMessage(const std::optional<std::string>& message) {
  const std::string normalized = asciiLower(trimUnicode(message.value_or("")));
  // Network words win over the groups below: "invalid signaling data" also contains "invalid
  // signal", yet it stops here at "signaling" and gives kNetworkSentence.
  if (containsAny(normalized, {"signaling", "socket", "websocket", "handshake", "connection refused", "host lookup",
                               "errno", "timed out", "timeout"})) {
    return kNetworkSentence;
  }
  if (containsAny(normalized, {"identity", "signature", "invalid signal", "invalid data", "protocol", "verification",
                               "could not be verified"})) {
    return "The secure phone connection could not be verified. Reconnect the phone.";
  }
  if (containsAny(normalized, {"webrtc", "peer-to-peer", "peer connection", "ice connection", "restore the connection",
                               "restart the connection"})) {
    return "The phone could not reach this computer on the current networks. Try reconnecting or changing networks.";
  }
  return "The secure phone connection ended. The phone can reconnect automatically.";
}

std::string readableError(const std::exception_ptr& error) {
  try {
    // The pointer must hold an exception, since rethrowing a null one is undefined. The first
    // handler that fits decides.
    std::rethrow_exception(error);
  } catch (const session::ControlPlaneException& refusal) {
    return refusal.error();
  } catch (const account_api::AccountApiException& failure) {
    if (failure.code() == "device_revoked" || failure.code() == "device_not_trusted") {
      return "This computer is no longer trusted. Sign in again or add it from your account.";
    }
    return kNetworkSentence;
  } catch (const SocketException&) {
    return kNetworkSentence;
  } catch (const TimeoutException&) {
    return kNetworkSentence;
  } catch (const platform::HttpException&) {
    return kNetworkSentence;
  } catch (const HandshakeException&) {
    return kNetworkSentence;
  } catch (const StateError& state) {
    // The two states that end remote access say themselves what to do.
    if (state.message() == kPairingRecoveryInProgressText || state.message() == kPairedPhoneNoLongerAuthorizedText) {
      return state.message();
    }
    return hostSessionFailureMessage(errorTextOf(error));
  } catch (const PlatformException& channel) {
    const std::string message(trimUnicode(channel.platformMessage().value_or("")));
    // Tested after trimming, so a message of blanks counts as missing.
    if (message.empty()) return "A remote action could not be completed.";
    if (hostMessageContainsConnectionImplementationDetails(message)) return kNetworkSentence;
    return message;
  } catch (...) {
    return hostSessionFailureMessage(errorTextOf(error));
  }
}

}  // namespace orvane::host
