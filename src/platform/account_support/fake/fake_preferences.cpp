/*
 * Keeps text values in a map and sends each change through a numbered commit. A change is made on
 * a copy that replaces the map only on success, so a failed write leaves readers with the old
 * contents.
 */
#include "platform/account_support/fake/fake_preferences.h"

#include "core/errors.h"

namespace orvane::platform {

std::optional<std::string> FakePreferences::getString(const std::string& key) const {
  const Value* value = values_.find(key);
  return value ? std::optional<std::string>(value->asString()) : std::nullopt;
}

std::vector<std::string> FakePreferences::keys() const {
  std::vector<std::string> keys;
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

Future<void> FakePreferences::setString(std::string key, std::string value) {
  ValueMap next = values_;
  next.set(std::move(key), Value(std::move(value)));
  return commit(std::move(next));
}

Future<void> FakePreferences::remove(std::string key) {
  if (!values_.contains(key)) return makeReadyFuture();
  ValueMap next = values_;
  next.remove(key);
  return commit(std::move(next));
}

void FakePreferences::failWrite(std::size_t n, std::exception_ptr error) {
  failures_[n] = error ? error : std::make_exception_ptr(FileSystemException("Injected write failure"));
}

Future<void> FakePreferences::commit(ValueMap next) {
  // The number goes up before the lookup and a failed write keeps its number: after failWrite(2),
  // the second write fails and trying it again is write 3.
  auto failure = failures_.find(++writes_);
  if (failure != failures_.end()) return makeFailedFuture<void>(failure->second);
  values_ = std::move(next);
  return makeReadyFuture();
}

}  // namespace orvane::platform
