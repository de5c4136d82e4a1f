/*
 * Carries a stream of events over a messenger channel using plain method calls. The listening side
 * sends "listen" and "cancel"; the producing side answers those and sends "event", "error" and
 * "done" back on the same channel name. Incoming calls feed a stream controller owned by the
 * channel, whose callbacks for the first listener and the last cancel install and remove the
 * handler. That handler must be gone before its controller is.
 */
#include "core/channel/event_channel.h"

#include "core/async/spawn.h"
#include "core/errors.h"

namespace orvane {

EventSink::EventSink(std::weak_ptr<Messenger> messenger, std::string channel)
    : messenger_(std::move(messenger)), channel_(std::move(channel)) {}

void EventSink::send(std::string method, Value arguments) const {
  auto messenger = messenger_.lock();
  // The endpoint no longer exists, so the event is dropped.
  if (!messenger) return;
  // Nobody listening is not an error for the producer.
  spawn(messenger->send(channel_, MethodCall{std::move(method), std::move(arguments)}),
        [](std::exception_ptr) {});
}

void EventSink::success(Value event) const { send("event", std::move(event)); }

void EventSink::error(std::string code, std::optional<std::string> message, Value details) const {
  // A missing message travels as a null value, which the listening side turns back into nullopt.
  ValueMap map{{"code", Value(std::move(code))},
               {"message", message ? Value(std::move(*message)) : Value()},
               {"details", std::move(details)}};
  send("error", Value(std::move(map)));
}

void EventSink::endOfStream() const { send("done", {}); }

EventChannel::EventChannel(std::shared_ptr<Messenger> messenger, std::string name)
    : messenger_(std::move(messenger)), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  // The handler holds a raw pointer to controller_, so it is removed before the members are
  // destroyed. A handler from setStreamHandler does not set listening_ and is left in place.
  if (listening_) messenger_->setHandler(name_, nullptr);
}

Stream<Value> EventChannel::receiveBroadcastStream(Value arguments) {
  if (listening_) {
    // Assigning controller_ below destroys the old controller, to which the installed handler
    // still points.
    messenger_->setHandler(name_, nullptr);
    listening_ = false;
  }
  // Both callbacks hold the same arguments, so "cancel" repeats what "listen" sent. They also
  // capture this, so the channel has to stay at its address.
  controller_ = std::make_unique<StreamController<Value>>(
      [this, arguments] { startListening(arguments); }, [this, arguments] { stopListening(arguments); });
  return controller_->stream();
}

void EventChannel::startListening(Value arguments) {
  StreamController<Value>* controller = controller_.get();
  listening_ = true;
  // Installed before "listen" is sent, so events the producer sends from within onListen find a
  // handler.
  messenger_->setHandler(name_, [controller](const MethodCall& call) -> Future<Value> {
    if (call.method == "event") {
      if (!controller->isClosed()) controller->add(call.arguments);
    } else if (call.method == "error") {
      const ValueMap* map = call.arguments.ifMap();
      // An error whose arguments are not a map, or that arrives after "done", is ignored. A code
      // that is not text becomes "error".
      if (map != nullptr && !controller->isClosed()) {
        const Value& message = map->get("message");
        controller->addError(std::make_exception_ptr(PlatformException(
            map->get("code").isString() ? map->get("code").asString() : "error",
            message.isString() ? std::optional<std::string>(message.asString()) : std::nullopt,
            map->get("details"))));
      }
    } else if (call.method == "done") {
      controller->close();
    } else {
      throw MissingPluginException(call.method);
    }
    return makeReadyFuture(Value());
  });
  spawn(messenger_->send(name_, MethodCall{"listen", std::move(arguments)}));
}

void EventChannel::stopListening(Value arguments) {
  // Events still under way find no handler after this and are dropped by the sink.
  messenger_->setHandler(name_, nullptr);
  listening_ = false;
  spawn(messenger_->send(name_, MethodCall{"cancel", std::move(arguments)}));
}

void EventChannel::setStreamHandler(std::optional<StreamHandler> handler) {
  if (!handler) {
    messenger_->setHandler(name_, nullptr);
    return;
  }
  // The messenger copies a handler before running it; sharing lets the copies use the same
  // callbacks and their state.
  auto shared = std::make_shared<StreamHandler>(std::move(*handler));
  EventSink sink(messenger_, name_);
  messenger_->setHandler(name_, [shared, sink](const MethodCall& call) -> Future<Value> {
    if (call.method == "listen") {
      // An exception thrown here becomes the error reply to "listen". Without a callback the call
      // is still answered with null.
      if (shared->onListen) shared->onListen(call.arguments, sink);
    } else if (call.method == "cancel") {
      if (shared->onCancel) shared->onCancel(call.arguments);
    } else {
      throw MissingPluginException(call.method);
    }
    return makeReadyFuture(Value());
  });
}

}  // namespace orvane
