// A sign-in session in the system browser. The browser cannot be watched,
// so a sheet on the main window offers Cancel, and the page's callback URL
// arrives later through the callback router.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "native/shell/web_sign_in/sign_in_session.h"
#include "platform/browser_opener.h"

namespace orvane::shell {

// The sheet on the main window that says the sign-in continues in the
// browser; onCancel runs when the user picks Cancel.
class SignInSheet {
 public:
  virtual ~SignInSheet() = default;
  virtual void show(std::function<void()> onCancel) = 0;
  virtual void dismiss() = 0;
};

class BrowserSession final : public SignInSession, public std::enable_shared_from_this<BrowserSession> {
 public:
  // state: the request's, which the callback meant for this session carries.
  BrowserSession(std::string address, std::string state, SessionCompletion completion,
                 std::shared_ptr<SignInSheet> sheet, platform::OpenBrowser openBrowser);
  // Shows the sheet and opens the page; an opener that fails ends the
  // session with SessionError::notStarted.
  bool start() override;
  void cancel() override;
  // The browser handed back a callback URL. One without this session's
  // state is ignored: any page or local program can open such a URL.
  void receiveCallback(const std::string& url);

 private:
  void end(std::optional<std::string> url, std::optional<SessionError> error);

  std::string address_;
  std::string state_;
  SessionCompletion completion_;
  std::shared_ptr<SignInSheet> sheet_;
  platform::OpenBrowser openBrowser_;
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

}  // namespace orvane::shell
