/*
 * Plays the native side from a map of method names to functions that make the reply. The answer,
 * fail and failMissing calls write the same entry, so the last one set for a method wins. The
 * handler goes in with the constructor and out with the destructor.
 */
#include "host/shell_channels/fake/fake_native_shell_channel.h"

#include "core/errors.h"

namespace orvane::host::testing {

FakeNativeShellChannel::FakeNativeShellChannel(std::shared_ptr<Messenger> nativeEndpoint, std::string channel)
    : endpoint_(std::move(nativeEndpoint)), channel_(std::move(channel)) {
  endpoint_->setHandler(channel_, [this](const MethodCall& call) -> Future<Value> {
    // Recorded before the answer is looked up, so calls that are scripted to fail are counted too.
    calls_.push_back(Call{call.method, call.arguments});
    auto it = answers_.find(call.method);
    if (it == answers_.end()) return makeReadyFuture(Value());
    return it->second();
  });
}

// The handler captures this, so it must not stay on the endpoint after the object is gone.
FakeNativeShellChannel::~FakeNativeShellChannel() { endpoint_->setHandler(channel_, nullptr); }

void FakeNativeShellChannel::answer(const std::string& method, Value reply) {
  // The closure keeps its own copy of the reply and can serve repeated calls.
  answers_[method] = [reply] { return makeReadyFuture(reply); };
}

void FakeNativeShellChannel::fail(const std::string& method, std::string code, std::optional<std::string> message) {
  answers_[method] = [code, message]() -> Future<Value> { throw PlatformException(code, message); };
}

void FakeNativeShellChannel::failMissing(const std::string& method) {
  answers_[method] = [method]() -> Future<Value> { throw MissingPluginException(method); };
}

std::vector<FakeNativeShellChannel::Call> FakeNativeShellChannel::callsOf(const std::string& method) const {
  std::vector<Call> matching;
  for (const auto& call : calls_) {
    if (call.method == method) matching.push_back(call);
  }
  return matching;
}

Future<Value> FakeNativeShellChannel::callLibrary(const std::string& method, Value arguments) {
  return endpoint_->send(channel_, MethodCall{method, std::move(arguments)});
}

}  // namespace orvane::host::testing
