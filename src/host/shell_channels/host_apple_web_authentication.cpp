/*
 * Sends a sign-in request over the channel and lets through only a reply that fits it. The
 * coroutine authenticateOn awaits the native answer; a channel error goes through translate and a
 * reply through acceptReply, so both kinds of failure reach the caller as account errors.
 * Cancelling is a separate call, tied to the sign-in by its operation id, and its errors are not
 * translated.
 */
#include "host/shell_channels/host_apple_web_authentication.h"

#include <array>
#include <utility>

#include "account/account_auth_exception.h"
#include "core/errors.h"
#include "host/shell_channels/shell_channel_names.h"

namespace orvane::host {
namespace {

using account::AccountAuthErrorCode;
using account::AccountAuthException;
using account::AccountAuthOperation;
using account::AppleWebAuthenticationResult;

// Codes are matched whole and in full. One that is not listed, such as "apple_web_failed", ends as
// providerFailure in translate. The array size is fixed here and has to grow with a new row.
constexpr std::array<std::pair<std::string_view, AccountAuthErrorCode>, 6> kNativeCodes{{
    {"apple_web_cancelled", AccountAuthErrorCode::cancelled},
    {"apple_web_timeout", AccountAuthErrorCode::challengeExpired},
    {"apple_web_busy", AccountAuthErrorCode::interrupted},
    {"apple_web_unavailable", AccountAuthErrorCode::providerUiUnavailable},
    {"apple_web_invalid_request", AccountAuthErrorCode::invalidConfiguration},
    {"apple_web_invalid_callback", AccountAuthErrorCode::invalidCredential},
}};

AccountAuthException authError(AccountAuthErrorCode code) {
  return AccountAuthException(code, AccountAuthOperation::authenticateWithProvider);
}

// Takes the URL-safe alphabet without padding, so "+", "/" and "=" are refused even when the
// length is right.
bool isReceipt(const std::string& text) {
  if (text.size() != 43) return false;
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

AppleWebAuthenticationResult acceptReply(const Value& reply, const std::string& state) {
  const ValueMap* map = reply.ifMap();
  // With exactly two entries allowed, finding both expected keys below also proves that there is
  // no extra one.
  if (map == nullptr || map->size() != 2) throw authError(AccountAuthErrorCode::invalidCredential);
  const std::string* receipt = map->get("receipt").ifString();
  const std::string* answeredState = map->get("state").ifString();
  // A reply of "receipt" and "nonce" passes the size check and stops here, since no state is
  // found. Comparing the state ties the reply to this request, so an answer carrying another
  // request's state is refused.
  if (receipt == nullptr || !isReceipt(*receipt) || answeredState == nullptr || *answeredState != state) {
    throw authError(AccountAuthErrorCode::invalidCredential);
  }
  return AppleWebAuthenticationResult{*receipt, state};
}

// The native sheet's failures in the account services' terms; errors that
// are not channel errors pass unchanged.
std::exception_ptr translate(std::exception_ptr error) {
  // Rethrowing is how the stored exception's type is found out; the result is handed back as a
  // pointer and nothing leaves this function as a throw.
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& platform) {
    for (const auto& [code, mapped] : kNativeCodes) {
      if (platform.code() == code) return std::make_exception_ptr(authError(mapped));
    }
    return std::make_exception_ptr(authError(AccountAuthErrorCode::providerFailure));
  } catch (const MissingPluginException&) {
    // No native handler at all is reported just like "apple_web_unavailable".
    return std::make_exception_ptr(authError(AccountAuthErrorCode::providerUiUnavailable));
  } catch (...) {
    return error;
  }
}

// Works on its own copies of the channel and the state, since both are used after the call that
// started it has returned.
Future<AppleWebAuthenticationResult> authenticateOn(MethodChannel channel, Value arguments, std::string state) {
  std::exception_ptr failure;
  Value reply;
  try {
    reply = co_await channel.invokeMethod("authenticate", std::move(arguments));
  } catch (...) {
    failure = translate(std::current_exception());
  }
  if (failure) std::rethrow_exception(failure);
  // Outside the try block, so a refused reply goes straight to the caller without passing through
  // translate.
  co_return acceptReply(reply, state);
}

Future<void> cancelOn(MethodChannel channel, Value arguments) {
  co_await channel.invokeMethod("cancel", std::move(arguments));
}

}  // namespace

HostAppleWebAuthentication::HostAppleWebAuthentication(std::shared_ptr<Messenger> messenger)
    : channel_(std::move(messenger), kAppleWebAuthChannel) {}

Future<AppleWebAuthenticationResult> HostAppleWebAuthentication::authenticate(std::string authorizationUrl,
                                                                             std::string serverOrigin,
                                                                             std::string state,
                                                                             std::string operationId) const {
  Value arguments(ValueMap{{"authorizationUrl", Value(std::move(authorizationUrl))},
                           {"serverOrigin", Value(std::move(serverOrigin))},
                           {"state", Value(state)},
                           {"operationId", Value(std::move(operationId))}});
  return authenticateOn(channel_, std::move(arguments), std::move(state));
}

Future<void> HostAppleWebAuthentication::cancel(std::string operationId) const {
  return cancelOn(channel_, Value(ValueMap{{"operationId", Value(std::move(operationId))}}));
}

}  // namespace orvane::host
