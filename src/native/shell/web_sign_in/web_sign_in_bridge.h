// The native side of "orvane/apple_web_auth": "authenticate" opens the
// control server's authorization page in the system browser while a sheet
// on the main window says the sign-in continues there; the browser's
// "orvane-auth" callback comes back through the instance socket.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/channel/method_channel.h"
#include "native/shell/web_sign_in/browser_session.h"
#include "native/shell/web_sign_in/sign_in_coordinator.h"

namespace orvane::shell {

inline constexpr const char* kWebSignInChannel = "orvane/apple_web_auth";

class WebSignInBridge {
 public:
  // Answers the channel until the bridge is gone, and "apple_web_unavailable"
  // after. makeSession is the browser session's unless a test gives its own.
  static std::shared_ptr<WebSignInBridge> registerWith(const std::shared_ptr<Messenger>& messenger,
                                                       std::function<bool()> windowVisible,
                                                       MakeSignInSession makeSession,
                                                       Duration timeout = SignInCoordinator::kDefaultTimeout);
  // A sign-in still running is answered "apple_web_unavailable".
  ~WebSignInBridge();
  WebSignInBridge(const WebSignInBridge&) = delete;
  WebSignInBridge& operator=(const WebSignInBridge&) = delete;

  // The main window is closing: a running sign-in ends as cancelled.
  void windowWillClose();

 private:
  explicit WebSignInBridge(std::shared_ptr<SignInCoordinator> coordinator);
  Future<Value> handle(const MethodCall& call);

  std::shared_ptr<SignInCoordinator> coordinator_;
};

// The bridge over the system browser: sessions are browser sessions that
// show the sheet, and callbacks given to the router reach the running one.
struct BrowserSignIn {
  std::shared_ptr<WebSignInBridge> bridge;
  std::shared_ptr<CallbackRouter> callbacks;
};
BrowserSignIn registerBrowserSignIn(const std::shared_ptr<Messenger>& messenger, std::function<bool()> windowVisible,
                                    std::shared_ptr<SignInSheet> sheet, platform::OpenBrowser openBrowser);

}  // namespace orvane::shell
