// The record of a fake's asynchronous calls. Each call is completed at once
// by default; a test may instead hold calls of a method (and complete or
// fail each one later) or fail them all.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/async/future.h"
#include "core/value.h"

namespace orvane::rtc {

class FakeCall {
 public:
  FakeCall(std::string method, Value arguments, std::function<void(const Value&)> complete,
           std::function<void(std::exception_ptr)> fail);

  const std::string& method() const { return method_; }
  const Value& arguments() const { return arguments_; }
  bool settled() const { return settled_; }
  // Null gives the method's default result. StateError when already settled.
  void complete(const Value& result = {});
  void fail(std::exception_ptr error);
  template <typename E>
  void fail(E error) {
    fail(std::make_exception_ptr(std::move(error)));
  }

 private:
  std::string method_;
  Value arguments_;
  std::function<void(const Value&)> complete_;
  std::function<void(std::exception_ptr)> fail_;
  bool settled_ = false;
};

class FakeCallLog {
 public:
  enum class Mode { complete, hold, fail };

  void setMode(const std::string& method, Mode mode, std::exception_ptr error = nullptr);

  // Records a call and settles it as the method's mode says; makeResult
  // turns the Value given to complete() (null: default) into the result.
  template <typename T>
  Future<T> record(std::string method, Value arguments, std::function<T(const Value&)> makeResult) {
    Completer<T> completer;
    auto call = std::make_shared<FakeCall>(
        std::move(method), std::move(arguments),
        [completer, makeResult](const Value& result) {
          if constexpr (std::is_void_v<T>) {
            makeResult(result);
            completer.complete();
          } else {
            completer.complete(makeResult(result));
          }
        },
        [completer](std::exception_ptr error) { completer.completeError(error); });
    settle(call);
    return completer.future();
  }

  const std::vector<std::shared_ptr<FakeCall>>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  std::size_t count(const std::string& method) const;
  // The latest call of the method; StateError when there is none.
  std::shared_ptr<FakeCall> last(const std::string& method) const;

 private:
  void settle(const std::shared_ptr<FakeCall>& call);

  struct Rule {
    Mode mode = Mode::complete;
    std::exception_ptr error;
  };
  std::map<std::string, Rule> rules_;
  std::vector<std::shared_ptr<FakeCall>> calls_;
};

}  // namespace orvane::rtc
