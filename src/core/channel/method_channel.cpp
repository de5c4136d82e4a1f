/*
 * Binds a channel name to one messenger endpoint and forwards calls, handler installation and
 * removal by token to it. The handlers live in the messenger, so channel objects with the same
 * endpoint and name share one handler.
 */
#include "core/channel/method_channel.h"

namespace orvane {

MethodChannel::MethodChannel(std::shared_ptr<Messenger> messenger, std::string name)
    : messenger_(std::move(messenger)), name_(std::move(name)) {}

Future<Value> MethodChannel::invokeMethod(const std::string& method, Value arguments) const {
  return messenger_->send(name_, MethodCall{method, std::move(arguments)});
}

Messenger::HandlerToken MethodChannel::setMethodCallHandler(Messenger::Handler handler) const {
  return messenger_->setHandler(name_, std::move(handler));
}

bool MethodChannel::removeMethodCallHandler(Messenger::HandlerToken token) const {
  return messenger_->removeHandler(name_, token);
}

}  // namespace orvane
