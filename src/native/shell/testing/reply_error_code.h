// The code of the platform error a channel's reply ended with.
#pragma once

#include <string>

#include "core/async/future.h"
#include "core/errors.h"
#include "core/value.h"

namespace orvane::shell::testing {

// "no error" when the reply succeeded.
inline std::string replyErrorCode(const Future<Value>& reply) {
  try {
    reply.get();
  } catch (const PlatformException& error) {
    return error.code();
  }
  return "no error";
}

}  // namespace orvane::shell::testing
