/*
 * Keeps the record of calls made on a fake and settles each one by the rule set for its method. A
 * new call is stored first and then completed, failed or left pending; a pending one is settled
 * later through the FakeCall itself. Each call settles once.
 */
#include "rtc/fake/fake_call_log.h"

#include "core/errors.h"

namespace orvane::rtc {

FakeCall::FakeCall(std::string method, Value arguments, std::function<void(const Value&)> complete,
                   std::function<void(std::exception_ptr)> fail)
    : method_(std::move(method)),
      arguments_(std::move(arguments)),
      complete_(std::move(complete)),
      fail_(std::move(fail)) {}

// The flag is set before the callback runs, so settling the call again from inside it throws
// StateError. If building the result throws, the exception goes to the fail callback and reaches
// the future.
void FakeCall::complete(const Value& result) {
  if (settled_) throw StateError("The call " + method_ + " is already settled");
  settled_ = true;
  // Released after use: the result may own the object that owns this log.
  auto complete = std::exchange(complete_, nullptr);
  auto fail = std::exchange(fail_, nullptr);
  try {
    complete(result);
  } catch (...) {
    fail(std::current_exception());
  }
}

void FakeCall::fail(std::exception_ptr error) {
  if (settled_) throw StateError("The call " + method_ + " is already settled");
  settled_ = true;
  complete_ = nullptr;
  std::exchange(fail_, nullptr)(std::move(error));
}

void FakeCallLog::setMode(const std::string& method, Mode mode, std::exception_ptr error) {
  // A fail mode given without an error still needs one to deliver, so a StateError naming the
  // method is made.
  if (mode == Mode::fail && !error) error = std::make_exception_ptr(StateError("Fake failure of " + method));
  rules_[method] = Rule{mode, std::move(error)};
}

// The call is stored before it settles, so code run by the completion already finds it in the log.
void FakeCallLog::settle(const std::shared_ptr<FakeCall>& call) {
  calls_.push_back(call);
  auto it = rules_.find(call->method());
  const Rule rule = it == rules_.end() ? Rule{} : it->second;
  switch (rule.mode) {
    case Mode::complete:
      call->complete();
      break;
    case Mode::fail:
      call->fail(rule.error);
      break;
    case Mode::hold:
      break;
  }
}

std::vector<std::string> FakeCallLog::methods() const {
  std::vector<std::string> names;
  for (const auto& call : calls_) names.push_back(call->method());
  return names;
}

std::size_t FakeCallLog::count(const std::string& method) const {
  std::size_t n = 0;
  for (const auto& call : calls_) n += call->method() == method ? 1 : 0;
  return n;
}

std::shared_ptr<FakeCall> FakeCallLog::last(const std::string& method) const {
  for (auto it = calls_.rbegin(); it != calls_.rend(); ++it) {
    if ((*it)->method() == method) return *it;
  }
  throw StateError("No call of " + method);
}

}  // namespace orvane::rtc
