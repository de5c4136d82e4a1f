// A named method channel over one messenger endpoint.
#pragma once

#include <memory>
#include <string>

#include "core/channel/messenger.h"

namespace orvane {

class MethodChannel {
 public:
  MethodChannel(std::shared_ptr<Messenger> messenger, std::string name);

  const std::string& name() const { return name_; }

  // Calls method on the other side. Fails with PlatformException (the other
  // side's error) or MissingPluginException (nothing handles it).
  Future<Value> invokeMethod(const std::string& method, Value arguments = {}) const;

  // Answers the other side's calls on this channel; empty removes the handler.
  // The token lets the installer remove exactly this handler later.
  Messenger::HandlerToken setMethodCallHandler(Messenger::Handler handler) const;
  // Removes the handler only while it is still the one that token installed.
  bool removeMethodCallHandler(Messenger::HandlerToken token) const;

 private:
  std::shared_ptr<Messenger> messenger_;
  std::string name_;
};

}  // namespace orvane
