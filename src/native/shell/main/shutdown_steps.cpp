/*
 * Builds the list of named shutdown steps; nothing runs until the caller invokes a step. The first
 * two each make one method call over the messenger pair, from opposite ends, and the last is the
 * closeLibrary function the caller hands in. A step whose messenger is already gone, or whose
 * channel has no handler, counts as done.
 */
#include "native/shell/main/shutdown_steps.h"

#include "core/channel/method_channel.h"
#include "core/errors.h"
#include "native/shell/host_app_channel/host_app_channel.h"

namespace orvane::shell {
namespace {

// The call's reply as a plain completion; a side with no handler has nothing
// to do (no host screen: nothing is shared).
Task<void> callIgnoringAbsence(std::shared_ptr<Messenger> messenger, std::string channel, std::string method) {
  // The parameters are taken by value so that the coroutine owns them while it waits. Errors other
  // than a missing handler still reach the caller.
  Future<Value> reply = MethodChannel(messenger, channel).invokeMethod(method);
  try {
    co_await reply;
  } catch (const MissingPluginException&) {
  }
}

}  // namespace

std::vector<ShutdownStep> shutdownSteps(const std::shared_ptr<Messenger>& library,
                                        const std::shared_ptr<Messenger>& native,
                                        std::function<Future<void>()> closeLibrary) {
  // Weak, so that a stored step list does not keep the messengers alive.
  std::weak_ptr<Messenger> weakLibrary = library;
  std::weak_ptr<Messenger> weakNative = native;
  return {
      {"stop sharing",
       [weakNative]() -> Future<void> {
         auto messenger = weakNative.lock();
         if (!messenger) return makeReadyFuture();
         return callIgnoringAbsence(messenger, kHostAppChannel, "stopSharing");
       }},
      {"release remote input",
       [weakLibrary]() -> Future<void> {
         auto messenger = weakLibrary.lock();
         if (!messenger) return makeReadyFuture();
         return callIgnoringAbsence(messenger, "pellidor_host_bridge", "releaseRemoteInput");
       }},
      {"close the library", std::move(closeLibrary)},
  };
}

}  // namespace orvane::shell
