/*
 * Connects two endpoints in one process and passes calls between them through the event loop.
 * Sending posts a task that finds the peer's handler and runs it; the outcome is posted again
 * before it completes the caller's future. Failures are reduced to PlatformException or
 * MissingPluginException on the way back.
 */
#include "core/channel/messenger.h"

#include "core/errors.h"

namespace orvane {
namespace {

MissingPluginException notImplemented(const std::string& channel, const std::string& method) {
  return MissingPluginException("No implementation found for method " + method + " on channel " + channel);
}

// The error the caller sees for a failure of the handler.
std::exception_ptr asChannelError(std::exception_ptr error, const std::string& channel,
                                  const std::string& method) {
  // Rethrowing selects by type. A PlatformException passes unchanged; a MissingPluginException is
  // rebuilt to name the channel and method, whatever text the handler gave it. Anything else gets
  // the code "error", so StateError("internal") carries "Bad state: internal".
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException&) {
    return error;
  } catch (const MissingPluginException&) {
    return std::make_exception_ptr(notImplemented(channel, method));
  } catch (...) {
    return std::make_exception_ptr(PlatformException("error", errorTextOf(error)));
  }
}

}  // namespace

std::pair<std::shared_ptr<Messenger>, std::shared_ptr<Messenger>> Messenger::createPair() {
  // The constructor is private, which rules out make_shared. The peer links are weak, as strong
  // ones would keep both endpoints alive for good.
  std::shared_ptr<Messenger> library(new Messenger());
  std::shared_ptr<Messenger> native(new Messenger());
  library->peer_ = native;
  native->peer_ = library;
  return {library, native};
}

Messenger::HandlerToken Messenger::setHandler(const std::string& channel, Handler handler) {
  if (!handler) {
    handlers_.erase(channel);
    return 0;
  }
  // Tokens count up from 1 across the endpoint's channels, so the 0 returned for a removal does
  // not name an installation.
  const HandlerToken token = nextToken_++;
  handlers_[channel] = Installed{std::move(handler), token};
  return token;
}

bool Messenger::removeHandler(const std::string& channel, HandlerToken token) {
  auto it = handlers_.find(channel);
  if (it == handlers_.end() || it->second.token != token) return false;
  handlers_.erase(it);
  return true;
}

bool Messenger::hasHandler(const std::string& channel) const { return handlers_.count(channel) != 0; }

Future<Value> Messenger::send(const std::string& channel, MethodCall call) {
  // A peer that is already gone gives a null target, which is answered like a missing handler.
  return dispatch(peer_.lock(), channel, std::move(call));
}

Future<Value> Messenger::dispatch(std::shared_ptr<Messenger> target, std::string channel, MethodCall call) {
  Completer<Value> reply;
  Loop& loop = Loop::current();
  // The task owns target, so the peer stays alive until the call is delivered.
  loop.postLater([target = std::move(target), channel = std::move(channel), call = std::move(call), reply,
                  &loop] {
    auto fail = [&](std::exception_ptr error) {
      loop.postLater([reply, error] { reply.completeError(error); });
    };
    // The lookup happens at delivery: a handler installed after the send but before this turn
    // still gets the call.
    const Handler* handler = nullptr;
    if (target) {
      auto it = target->handlers_.find(channel);
      if (it != target->handlers_.end()) handler = &it->second.handler;
    }
    if (handler == nullptr) {
      fail(std::make_exception_ptr(notImplemented(channel, call.method)));
      return;
    }
    Future<Value> answer;
    try {
      // Copy: the handler may replace itself while it runs.
      Handler run = *handler;
      answer = run(call);
    } catch (...) {
      fail(asChannelError(std::current_exception(), channel, call.method));
      return;
    }
    // A handler can fail by throwing or through its future; both end in asChannelError. The method
    // is copied because the answer may complete after this task and its call are gone.
    answer.onComplete([answer, reply, channel, method = call.method, &loop] {
      if (answer.hasError()) {
        auto error = asChannelError(answer.error(), channel, method);
        loop.postLater([reply, error] { reply.completeError(error); });
      } else {
        auto value = answer.get();
        loop.postLater([reply, value = std::move(value)] { reply.complete(value); });
      }
    });
  });
  return reply.future();
}

}  // namespace orvane
