// A sign-in session in the system browser. The browser cannot be watched,
// so a sheet on the main window offers Cancel, and the page's callback URL
// arrives later through the callback router.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "native/shell/web_sign_in/sign_in_session.h"

namespace orvane::shell {

// The sheet on the main window that says the sign-in continues in the
// browser; onCancel runs when the user picks Cancel.
class SignInSheet {
 public:
  virtual ~SignInSheet() = default;
  virtual void show(std::function<void()> onCancel) = 0;
  virtual void dismiss() = 0;
};

// Opens the address in the system browser; false when it cannot.
using OpenInBrowser = std::function<bool(const std::string& address)>;

class BrowserSession final : public SignInSession, public std::enable_shared_from_this<BrowserSession> {
 public:
  BrowserSession(std::string address, SessionCompletion completion, std::shared_ptr<SignInSheet> sheet,
                 OpenInBrowser openInBrowser);
  bool start() override;
  void cancel() override;
  // The browser handed back a callback URL.
  void receiveCallback(const std::string& url);

 private:
  void end(std::optional<std::string> url, std::optional<SessionError> error);

  std::string address_;
  SessionCompletion completion_;
  std::shared_ptr<SignInSheet> sheet_;
  OpenInBrowser openInBrowser_;
  bool showing_ = false;
};

// Hands callback URLs to the session that runs now; with none they are dropped.
class CallbackRouter {
 public:
  void setCurrent(const std::shared_ptr<BrowserSession>& session) { current_ = session; }
  void deliver(const std::string& url);

 private:
  std::weak_ptr<BrowserSession> current_;
};

// The system browser, started through xdg-open found on PATH and run by its
// absolute path without a shell.
OpenInBrowser systemBrowser();

}  // namespace orvane::shell
