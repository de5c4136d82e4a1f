// The meeting point of the library and the executable. Both live in one
// process; a Messenger is one side's endpoint of a connected pair, and what
// one endpoint sends reaches the handler that the other registered for the
// channel. Calls and replies are always delivered in a later loop turn.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/async/future.h"
#include "core/value.h"

namespace orvane {

struct MethodCall {
  std::string method;
  Value arguments;
};

class Messenger : public std::enable_shared_from_this<Messenger> {
 public:
  // Answers one call. Throwing PlatformException answers with that error;
  // throwing MissingPluginException answers "not implemented"; any other
  // failure answers PlatformException with code "error".
  using Handler = std::function<Future<Value>(const MethodCall& call)>;

  // Two connected endpoints: the library's and the executable's.
  static std::pair<std::shared_ptr<Messenger>, std::shared_ptr<Messenger>> createPair();

  // Identifies one installation of a handler, so that an object removes
  // only the handler it installed and never one installed after it.
  using HandlerToken = std::uint64_t;

  // Handles calls that the peer sends on channel, replacing any earlier
  // handler; an empty handler removes it. Returns the installation's token
  // (0 for a removal).
  HandlerToken setHandler(const std::string& channel, Handler handler);
  // Removes the channel's handler only while it is the one that token names.
  // Returns whether it was removed.
  bool removeHandler(const std::string& channel, HandlerToken token);
  bool hasHandler(const std::string& channel) const;

  // Sends a call to the peer. Fails with MissingPluginException when the
  // peer has no handler for the channel or does not implement the method.
  Future<Value> send(const std::string& channel, MethodCall call);

 private:
  Messenger() = default;
  static Future<Value> dispatch(std::shared_ptr<Messenger> target, std::string channel, MethodCall call);

  struct Installed {
    Handler handler;
    HandlerToken token;
  };

  std::weak_ptr<Messenger> peer_;
  std::unordered_map<std::string, Installed> handlers_;
  HandlerToken nextToken_ = 1;
};

}  // namespace orvane
