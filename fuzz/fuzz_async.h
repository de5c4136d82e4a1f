// For the targets that drive asynchronous readers: one fake loop per input,
// on which every call must settle, and failures limited to the reader's
// typed errors.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/async/fake/fake_loop.h"
#include "core/async/future.h"
#include "fuzz_input.h"

namespace orvane::fuzz {

// An asynchronous failure that nobody handles on the loop is a finding.
inline void abortOnUnhandledErrors(Loop& loop) {
  loop.setErrorHook([](std::exception_ptr error) {
    std::fprintf(stderr, "unhandled asynchronous error: %s\n", errorTextOf(error).c_str());
    std::abort();
  });
}

// A fake loop on which an asynchronous failure that nobody handles is a
// finding.
class FuzzLoop {
 public:
  FuzzLoop() { abortOnUnhandledErrors(loop_); }
  FakeLoop& operator*() { return loop_; }
  FakeLoop* operator->() { return &loop_; }

 private:
  FakeLoop loop_;
};

// Returns when the error is one of the types; rethrows it otherwise, so that
// it escapes the target as a finding.
template <typename First, typename... Rest>
void requireOneOf(const std::exception_ptr& error) {
  try {
    if constexpr (sizeof...(Rest) == 0) {
      std::rethrow_exception(error);
    } else {
      requireOneOf<Rest...>(error);
    }
  } catch (const First&) {
  }
}

// For a call that has run as far as it can: one that never settles is a
// finding, and so is a failure of any type but the refusals given. True when
// the call succeeded.
template <typename... Refusals, typename T>
bool settledWithin(const Future<T>& call) {
  require(call.isDone());
  if (!call.hasError()) return true;
  if constexpr (sizeof...(Refusals) == 0) {
    std::rethrow_exception(call.error());
  } else {
    requireOneOf<Refusals...>(call.error());
  }
  return false;
}

// Runs the fake loop until the call settles (see settledWithin).
template <typename... Refusals, typename T>
bool succeeded(FakeLoop& loop, const Future<T>& call) {
  loop.runUntilIdle();
  return settledWithin<Refusals...>(call);
}

}  // namespace orvane::fuzz
