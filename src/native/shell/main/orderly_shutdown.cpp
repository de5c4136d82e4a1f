/*
 * Runs the shutdown steps one at a time in a coroutine. request() starts it once; requested_ is
 * never reset, so later requests do nothing even after the end. Failures, throws and timeouts all
 * go through the same catch, and finished_ follows the last step.
 */
#include "native/shell/main/orderly_shutdown.h"

#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/errors.h"

namespace orvane::shell {

std::shared_ptr<OrderlyShutdown> OrderlyShutdown::create(std::vector<ShutdownStep> steps,
                                                         std::function<void()> finished,
                                                         std::function<void(const std::string&)> problem,
                                                         Duration stepLimit) {
  std::shared_ptr<OrderlyShutdown> shutdown(new OrderlyShutdown());
  shutdown->steps_ = std::move(steps);
  shutdown->finished_ = std::move(finished);
  shutdown->problem_ = std::move(problem);
  shutdown->stepLimit_ = stepLimit;
  return shutdown;
}

void OrderlyShutdown::request() {
  if (requested_) return;
  requested_ = true;
  spawn(runSteps(shared_from_this()));
}

// self keeps the object alive across the waits, even when the caller has dropped its pointer.
Task<void> OrderlyShutdown::runSteps(std::shared_ptr<OrderlyShutdown> self) {
  for (std::size_t index = 0; index < self->steps_.size(); ++index) {
    ShutdownStep step = self->steps_[index];
    std::exception_ptr failure;
    try {
      // Called inside the try, so a step that throws before returning a future is handled like a
      // failed one.
      Future<void> started = step.run();
      Future<void> bounded = timeout(std::move(started), self->stepLimit_, step.name + " did not finish in time");
      co_await bounded;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure && self->problem_) self->problem_(step.name + ": " + errorTextOf(failure));
  }
  if (self->finished_) self->finished_();
}

}  // namespace orvane::shell
