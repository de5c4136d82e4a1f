/*
 * Takes a sign-in from its arguments to one outcome. Starting checks the request, makes a session
 * and stores both with a timer as the pending sign-in; the session's result, the time-out or a
 * cancellation then ends it. Every one of these goes through finish, which empties the slot before
 * it answers. A session's result is first posted to the loop, whatever thread it came from.
 */
#include "native/shell/web_sign_in/sign_in_coordinator.h"

namespace orvane::shell {

std::shared_ptr<SignInCoordinator> SignInCoordinator::create(std::function<bool()> canPresent,
                                                             MakeSignInSession makeSession, Duration timeout) {
  return std::shared_ptr<SignInCoordinator>(
      new SignInCoordinator(std::move(canPresent), std::move(makeSession), timeout));
}

SignInCoordinator::SignInCoordinator(std::function<bool()> canPresent, MakeSignInSession makeSession,
                                     Duration timeout)
    : loop_(Loop::current()),
      canPresent_(std::move(canPresent)),
      makeSession_(std::move(makeSession)),
      timeout_(timeout) {}

void SignInCoordinator::start(const Value& arguments, Completion completion) {
  // Checked before the arguments, so even a malformed request gets busy while a sign-in is
  // pending.
  if (pending_) return completion(SignInFailure::busy);
  auto request = readSignInRequest(arguments);
  if (!request) return completion(SignInFailure::invalidRequest);
  if (!canPresent_()) return completion(SignInFailure::unavailable);
  std::uint64_t generation = nextGeneration_++;
  // The pending session may hold this callback, so a strong reference would form a cycle.
  std::weak_ptr<SignInCoordinator> weak = weak_from_this();
  // A plain pointer lets the session's thread post without locking the coordinator, which happens
  // only on the loop.
  Loop* loop = &loop_;
  // The session may end on any thread; its result is looked at on the loop.
  auto session = makeSession_(*request, [weak, loop, generation](std::optional<std::string> url,
                                                                 std::optional<SessionError> error) {
    loop->post([weak, generation, url = std::move(url), error] {
      if (auto self = weak.lock()) self->complete(generation, url, error);
    });
  });
  if (!session) return completion(SignInFailure::unavailable);
  Timer timeout = Timer::oneShot(timeout_, [weak, generation] {
    if (auto self = weak.lock()) self->finish(generation, SignInFailure::timedOut, true);
  });
  // Stored before the session starts, because finish ignores a sign-in that is not pending. The
  // session is copied, so the local one keeps it alive through start.
  pending_.emplace(Pending{generation, std::move(*request), session, std::move(completion), std::move(timeout)});
  if (!session->start()) finish(generation, SignInFailure::unavailable, true);
}

bool SignInCoordinator::cancel(const Value& arguments) {
  auto operationId = readCancelOperationId(arguments);
  if (!operationId) return false;
  if (pending_ && pending_->request.operationId == *operationId) {
    finish(pending_->generation, SignInFailure::cancelled, true);
  }
  // An id that matches nothing is still a valid request, for instance when the sign-in has just
  // ended.
  return true;
}

void SignInCoordinator::endPending(SignInFailure failure) {
  if (pending_) finish(pending_->generation, failure, true);
}

void SignInCoordinator::complete(std::uint64_t generation, std::optional<std::string> callbackUrl,
                                 std::optional<SessionError> error) {
  // If sign-in 1 times out and 2 begins, a result of 1 posted late carries generation 1 and is
  // ignored.
  if (!pending_ || pending_->generation != generation) return;
  // Stands when the session reports neither a URL nor an error.
  SignInOutcome outcome = SignInFailure::invalidCallback;
  if (error) {
    outcome = *error == SessionError::userCancelled ? SignInFailure::cancelled
              : *error == SessionError::notStarted  ? SignInFailure::unavailable
                                                    : SignInFailure::failed;
  } else if (callbackUrl) {
    outcome = readSignInCallback(*callbackUrl, pending_->request);
  }
  // The session has ended by itself, so it is not cancelled.
  finish(generation, std::move(outcome), false);
}

void SignInCoordinator::finish(std::uint64_t generation, SignInOutcome outcome, bool cancelSession) {
  if (!pending_ || pending_->generation != generation) return;
  // Moved out and cleared first, so the completion can start the next sign-in without being told
  // busy.
  Pending ended = std::move(*pending_);
  pending_.reset();
  ended.timeout.cancel();
  if (cancelSession) ended.session->cancel();
  ended.completion(std::move(outcome));
}

}  // namespace orvane::shell
