// One running browser sign-in as the coordinator sees it: it starts, it can
// be cancelled, and it ends once through its completion (a callback URL or
// an error), which may be called on any thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/shell/web_sign_in/sign_in_request.h"

namespace orvane::shell {

// notStarted: the session found no way to show the page (no browser).
enum class SessionError { userCancelled, notStarted, other };

using SessionCompletion =
    std::function<void(std::optional<std::string> callbackUrl, std::optional<SessionError> error)>;

class SignInSession {
 public:
  virtual ~SignInSession() = default;
  // False when the session could not start; its completion is then never called.
  virtual bool start() = 0;
  // Ends the session without calling its completion.
  virtual void cancel() = 0;
};

// Makes a session for the request's authorization page; nullptr when none
// can be made (the window is gone or hidden).
using MakeSignInSession =
    std::function<std::shared_ptr<SignInSession>(const SignInRequest& request, SessionCompletion completion)>;

}  // namespace orvane::shell
