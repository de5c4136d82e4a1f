// A failure of the engine while applying the phone's answer or one of its ICE
// candidates. Once the connection had been up, such a failure is recovered
// from by restarting ICE instead of ending the session.
#pragma once

#include <exception>

#include "core/errors.h"

namespace orvane::session {

class SessionNegotiationException : public Exception {
 public:
  explicit SessionNegotiationException(std::exception_ptr engineError)
      : Exception(errorTextOf(engineError)), engineError_(std::move(engineError)) {}
  const std::exception_ptr& engineError() const { return engineError_; }
  std::string errorType() const override { return "SessionNegotiationException"; }
  std::string toString() const override { return message(); }

 private:
  std::exception_ptr engineError_;
};

}  // namespace orvane::session
