// Helpers shared by this room's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>

#include "core/async/future.h"
#include "core/errors.h"
#include "core/json.h"
#include "core/value.h"

namespace orvane::session::testing {

inline ValueMap jsonObject(std::string_view text) { return parseJson(text).asMap(); }

// A copy of json with key set to value, or with key left out.
inline ValueMap with(ValueMap json, std::string key, Value value) {
  json.set(std::move(key), std::move(value));
  return json;
}
inline ValueMap without(ValueMap json, std::string_view key) {
  json.remove(key);
  return json;
}

// The message of the exception of type E that `action` throws; a test
// failure when it returns or throws something else.
template <typename E, typename Action>
std::string messageOf(Action&& action) {
  try {
    action();
  } catch (const E& error) {
    return error.message();
  } catch (const std::exception& error) {
    ADD_FAILURE() << "unexpected exception: " << error.what();
    return "<other exception>";
  }
  ADD_FAILURE() << "nothing thrown";
  return "<nothing thrown>";
}

// The same for the failure of a completed future.
template <typename E, typename T>
std::string failureOf(const Future<T>& future) {
  return messageOf<E>([&] { future.get(); });
}

}  // namespace orvane::session::testing
