/*
 * Plays the native end of a method channel and an event channel from a script held in memory. An
 * incoming call is recorded, then looked up by method name among the installed answers, and a
 * later answer for the same method replaces the earlier one. Events go through a sink that exists
 * only between a listen and its cancel, so an event emitted outside that span is dropped.
 */
#include "host/bridge_client/fake/fake_native_host_bridge.h"

#include "core/errors.h"
#include "host/bridge_client/host_bridge_channels.h"

namespace orvane::host::testing {

FakeNativeHostBridge::FakeNativeHostBridge(std::shared_ptr<Messenger> nativeEndpoint)
    : endpoint_(std::move(nativeEndpoint)), events_(endpoint_, kPellidorHostBridgeEventChannel) {
  endpoint_->setHandler(kPellidorHostBridgeChannel, [this](const MethodCall& call) { return handle(call); });
  events_.setStreamHandler(StreamHandler{
      [this](const Value&, EventSink sink) {
        ++listenCount_;
        sink_ = std::move(sink);
      },
      [this](const Value&) { sink_.reset(); }});
}

// Both handlers capture this, so they are removed before the object goes away; a later call would
// otherwise reach a destroyed fake.
FakeNativeHostBridge::~FakeNativeHostBridge() {
  endpoint_->setHandler(kPellidorHostBridgeChannel, nullptr);
  events_.setStreamHandler(std::nullopt);
}

void FakeNativeHostBridge::answer(const std::string& method, Value reply) {
  answers_[method] = [reply](const Value&) { return makeReadyFuture(reply); };
}

// The error is thrown while the call is being handled, not delivered through a failed future.
void FakeNativeHostBridge::fail(const std::string& method, std::string code, std::optional<std::string> message,
                                Value details) {
  answers_[method] = [code, message, details](const Value&) -> Future<Value> {
    throw PlatformException(code, message, details);
  };
}

void FakeNativeHostBridge::answerWith(const std::string& method, Answer answer) {
  answers_[method] = std::move(answer);
}

// Each call queues its own completer, so several calls to one method can wait together.
void FakeNativeHostBridge::hold(const std::string& method) {
  answers_[method] = [this, method](const Value&) {
    Completer<Value> reply;
    held_[method].push_back(reply);
    return reply.future();
  };
}

// The list is moved out and erased before anything completes, so a continuation that calls the
// method again joins a fresh list and leaves this loop undisturbed. The method stays on hold for
// later calls.
void FakeNativeHostBridge::completeHeld(const std::string& method, Value reply) {
  auto waiting = std::move(held_[method]);
  held_.erase(method);
  for (auto& completer : waiting) completer.complete(reply);
}

std::vector<FakeNativeHostBridge::Call> FakeNativeHostBridge::callsOf(const std::string& method) const {
  std::vector<Call> matching;
  for (const auto& call : calls_) {
    if (call.method == method) matching.push_back(call);
  }
  return matching;
}

void FakeNativeHostBridge::emitStatus(Value event) {
  if (sink_) sink_->success(std::move(event));
}

void FakeNativeHostBridge::emitError(std::string code) {
  if (sink_) sink_->error(std::move(code));
}

// Recording comes first, so calls that go on to throw or stay pending are counted too.
Future<Value> FakeNativeHostBridge::handle(const MethodCall& call) {
  calls_.push_back(Call{call.method, call.arguments});
  auto it = answers_.find(call.method);
  if (it == answers_.end()) return makeReadyFuture(Value());
  return it->second(call.arguments);
}

}  // namespace orvane::host::testing
