// Runs at most one web sign-in at a time and answers each "authenticate"
// exactly once: with the validated receipt, or with the reason it ended.
// Generations keep a late completion or time-out of an earlier sign-in from
// touching a later one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "core/async/loop.h"
#include "core/async/timer.h"
#include "core/value.h"
#include "native/shell/web_sign_in/sign_in_failure.h"
#include "native/shell/web_sign_in/sign_in_request.h"
#include "native/shell/web_sign_in/sign_in_session.h"

namespace orvane::shell {

class SignInCoordinator : public std::enable_shared_from_this<SignInCoordinator> {
 public:
  using Completion = std::function<void(SignInOutcome)>;
  static constexpr Duration kDefaultTimeout = std::chrono::seconds(600);

  // On the calling thread's loop.
  static std::shared_ptr<SignInCoordinator> create(std::function<bool()> canPresent, MakeSignInSession makeSession,
                                                   Duration timeout = kDefaultTimeout);

  // Answers busy, invalidRequest or unavailable at once, or starts the
  // sign-in and answers when it ends.
  void start(const Value& arguments, Completion completion);
  // False when the arguments are not exactly one string "operationId".
  // Cancels the pending sign-in when its operation id matches.
  bool cancel(const Value& arguments);
  // Ends the pending sign-in, if any, with the failure and cancels its session.
  void endPending(SignInFailure failure);
  bool isPending() const { return pending_.has_value(); }

 private:
  struct Pending {
    std::uint64_t generation;
    SignInRequest request;
    std::shared_ptr<SignInSession> session;
    Completion completion;
    Timer timeout;
  };

  SignInCoordinator(std::function<bool()> canPresent, MakeSignInSession makeSession, Duration timeout);
  void complete(std::uint64_t generation, std::optional<std::string> callbackUrl, std::optional<SessionError> error);
  void finish(std::uint64_t generation, SignInOutcome outcome, bool cancelSession);

  Loop& loop_;
  std::function<bool()> canPresent_;
  MakeSignInSession makeSession_;
  Duration timeout_;
  std::uint64_t nextGeneration_ = 1;
  std::optional<Pending> pending_;
};

}  // namespace orvane::shell
