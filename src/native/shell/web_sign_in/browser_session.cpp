/*
 * Runs one sign-in in a browser that gives no sign of being closed. Starting shows the sheet and
 * opens the page; then a Cancel, a failed opening or a callback with the right state ends the
 * session, whichever comes first. All three meet in end, which reports at most once, while cancel
 * ends the session without reporting.
 */
#include "native/shell/web_sign_in/browser_session.h"

#include "native/shell/web_sign_in/sign_in_request.h"

namespace orvane::shell {

BrowserSession::BrowserSession(std::string address, std::string state, SessionCompletion completion,
                               std::shared_ptr<SignInSheet> sheet, platform::OpenBrowser openBrowser)
    : address_(std::move(address)),
      state_(std::move(state)),
      completion_(std::move(completion)),
      sheet_(std::move(sheet)),
      openBrowser_(std::move(openBrowser)) {}

bool BrowserSession::start() {
  showing_ = true;
  // Weak, so that the sheet and the opening do not keep a dropped session alive.
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  sheet_->show([weak] {
    if (auto self = weak.lock()) self->end(std::nullopt, SessionError::userCancelled);
  });
  // An opener that reports no browser within its grace period started
  // nothing: waiting for a callback would be waiting for Cancel.
  Future<void> opening = openBrowser_(address_);
  opening.onComplete([weak, opening] {
    if (!opening.hasError()) return;
    if (auto self = weak.lock()) self->end(std::nullopt, SessionError::notStarted);
  });
  return true;
}

void BrowserSession::cancel() {
  // With no completion left, a later callback or failed opening finds nothing to end.
  completion_ = nullptr;
  if (showing_) {
    showing_ = false;
    sheet_->dismiss();
  }
}

void BrowserSession::receiveCallback(const std::string& url) {
  if (!callbackCarriesState(url, state_)) return;
  end(url, std::nullopt);
}

void BrowserSession::end(std::optional<std::string> url, std::optional<SessionError> error) {
  if (!completion_) return;
  // Taken out before the sheet and the caller run, so a call back into end returns at once.
  auto completion = std::move(completion_);
  completion_ = nullptr;
  if (showing_) {
    showing_ = false;
    sheet_->dismiss();
  }
  completion(std::move(url), error);
}

void CallbackRouter::deliver(const std::string& url) {
  if (auto session = current_.lock()) session->receiveCallback(url);
}

}  // namespace orvane::shell
