/*
 * Connects the method channel to the sign-in coordinator and, for the real browser, supplies the
 * sessions it runs. A call arrives in handle, "authenticate" hands the coordinator a callback that
 * later settles the reply, and "cancel" is answered at once. Failures leave as channel errors made
 * by signInChannelError. The owner of the bridge decides its life, since the channel handler holds
 * it weakly.
 */
#include "native/shell/web_sign_in/web_sign_in_bridge.h"

namespace orvane::shell {
namespace {

Value replyValue(const SignInReceipt& receipt) {
  return Value(ValueMap{{"receipt", Value(receipt.receipt)}, {"state", Value(receipt.state)}});
}

}  // namespace

std::shared_ptr<WebSignInBridge> WebSignInBridge::registerWith(const std::shared_ptr<Messenger>& messenger,
                                                               std::function<bool()> windowVisible,
                                                               MakeSignInSession makeSession, Duration timeout) {
  std::shared_ptr<WebSignInBridge> bridge(
      new WebSignInBridge(SignInCoordinator::create(std::move(windowVisible), std::move(makeSession), timeout)));
  // A strong pointer in the handler would keep the bridge alive, and its destructor could not end
  // a pending sign-in.
  std::weak_ptr<WebSignInBridge> weak = bridge;
  MethodChannel(messenger, kWebSignInChannel).setMethodCallHandler([weak](const MethodCall& call) -> Future<Value> {
    auto self = weak.lock();
    // Comes before the method name is looked at, so once the bridge is gone even an unknown method
    // gets this error.
    if (!self) throw signInChannelError(SignInFailure::unavailable);
    return self->handle(call);
  });
  return bridge;
}

WebSignInBridge::WebSignInBridge(std::shared_ptr<SignInCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {}

WebSignInBridge::~WebSignInBridge() { coordinator_->endPending(SignInFailure::unavailable); }

void WebSignInBridge::windowWillClose() { coordinator_->endPending(SignInFailure::cancelled); }

Future<Value> WebSignInBridge::handle(const MethodCall& call) {
  if (call.method == "authenticate") {
    Completer<Value> reply;
    // The copied completer shares its future with the local one, so the outcome reaches the caller
    // after handle has returned.
    coordinator_->start(call.arguments, [reply](SignInOutcome outcome) {
      if (const auto* receipt = std::get_if<SignInReceipt>(&outcome)) {
        reply.complete(replyValue(*receipt));
      } else {
        reply.completeError(signInChannelError(std::get<SignInFailure>(outcome)));
      }
    });
    return reply.future();
  }
  if (call.method == "cancel") {
    // False stands for unreadable arguments; an id that matches no running sign-in still gets the
    // empty reply.
    if (!coordinator_->cancel(call.arguments)) throw signInChannelError(SignInFailure::invalidRequest);
    return makeReadyFuture(Value());
  }
  throw MissingPluginException(call.method);
}

// The router is returned beside the bridge because callbacks come in from outside the channel and
// must reach the session made here.
BrowserSignIn registerBrowserSignIn(const std::shared_ptr<Messenger>& messenger, std::function<bool()> windowVisible,
                                    std::shared_ptr<SignInSheet> sheet, platform::OpenBrowser openBrowser) {
  auto callbacks = std::make_shared<CallbackRouter>();
  auto makeSession = [callbacks, sheet, openBrowser, windowVisible](
                         const SignInRequest& request, SessionCompletion completion) -> std::shared_ptr<SignInSession> {
    // No session is made for a hidden window, as the sheet would have nowhere to be seen.
    if (!windowVisible()) return nullptr;
    auto session = std::make_shared<BrowserSession>(request.authorizationUrl.text, request.state,
                                                    std::move(completion), sheet, openBrowser);
    // The router learns of the session before it is returned and started, so even a very quick
    // callback finds it.
    callbacks->setCurrent(session);
    return session;
  };
  auto bridge = WebSignInBridge::registerWith(messenger, windowVisible, std::move(makeSession));
  return BrowserSignIn{std::move(bridge), std::move(callbacks)};
}

}  // namespace orvane::shell
