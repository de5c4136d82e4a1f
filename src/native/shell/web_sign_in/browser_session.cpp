#include "native/shell/web_sign_in/browser_session.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/process.h"

extern char** environ;

namespace orvane::shell {
BrowserSession::BrowserSession(std::string address, SessionCompletion completion, std::shared_ptr<SignInSheet> sheet,
                               OpenInBrowser openInBrowser)
    : address_(std::move(address)),
      completion_(std::move(completion)),
      sheet_(std::move(sheet)),
      openInBrowser_(std::move(openInBrowser)) {}

bool BrowserSession::start() {
  if (!openInBrowser_(address_)) return false;
  showing_ = true;
  std::weak_ptr<BrowserSession> weak = weak_from_this();
  sheet_->show([weak] {
    if (auto self = weak.lock()) self->end(std::nullopt, SessionError::userCancelled);
  });
  return true;
}

void BrowserSession::cancel() {
  completion_ = nullptr;
  if (showing_) {
    showing_ = false;
    sheet_->dismiss();
  }
}

void BrowserSession::receiveCallback(const std::string& url) { end(url, std::nullopt); }

void BrowserSession::end(std::optional<std::string> url, std::optional<SessionError> error) {
  if (!completion_) return;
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

OpenInBrowser systemBrowser() {
  return [](const std::string& address) {
    auto program = platform::findExecutableOnPath("xdg-open");
    if (!program) return false;
    std::vector<char*> argv{program->data(), const_cast<char*>(address.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, program->c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // The opener hands the page to the browser and ends; reap it off the loop.
    std::thread([pid] {
      int status = 0;
      ::waitpid(pid, &status, 0);
    }).detach();
    return true;
  };
}

}  // namespace orvane::shell
