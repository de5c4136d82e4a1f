// A scripted native side of the host bridge's two channels, installed on the
// executable's endpoint of a messenger pair. Each method answers what the
// test set (null by default); every call is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/channel/event_channel.h"
#include "core/channel/messenger.h"

namespace orvane::host::testing {

class FakeNativeHostBridge {
 public:
  using Answer = std::function<Future<Value>(const Value& arguments)>;

  explicit FakeNativeHostBridge(std::shared_ptr<Messenger> nativeEndpoint);
  ~FakeNativeHostBridge();

  // The method answers with the value.
  void answer(const std::string& method, Value reply);
  // The method fails with the channel error.
  void fail(const std::string& method, std::string code, std::optional<std::string> message = std::nullopt,
            Value details = {});
  // The method runs the function.
  void answerWith(const std::string& method, Answer answer);
  // Calls of this method stay unanswered until completeHeld.
  void hold(const std::string& method);
  void completeHeld(const std::string& method, Value reply = {});

  struct Call {
    std::string method;
    Value arguments;
  };
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(const std::string& method) const;
  void clearCalls() { calls_.clear(); }

  // Availability events; only delivered while the library listens.
  bool listening() const { return sink_.has_value(); }
  int listenCount() const { return listenCount_; }
  void emitStatus(Value event);
  void emitError(std::string code);

 private:
  Future<Value> handle(const MethodCall& call);

  std::shared_ptr<Messenger> endpoint_;
  EventChannel events_;
  std::optional<EventSink> sink_;
  int listenCount_ = 0;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::vector<Completer<Value>>> held_;
  std::vector<Call> calls_;
};

}  // namespace orvane::host::testing
