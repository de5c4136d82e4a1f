// A scripted native side of one shell channel ("pellidor_host_app" or
// "orvane/apple_web_auth"), installed on the executable's endpoint of a
// messenger pair. Methods answer what the test set (null by default), every
// call is recorded, and the native side can call the library.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/channel/messenger.h"

namespace orvane::host::testing {

class FakeNativeShellChannel {
 public:
  FakeNativeShellChannel(std::shared_ptr<Messenger> nativeEndpoint, std::string channel);
  ~FakeNativeShellChannel();

  void answer(const std::string& method, Value reply);
  void fail(const std::string& method, std::string code, std::optional<std::string> message = std::nullopt);
  void failMissing(const std::string& method);

  struct Call {
    std::string method;
    Value arguments;
  };
  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> callsOf(const std::string& method) const;

  // A call from the native side to the library, as the menu and the hot key
  // send them.
  Future<Value> callLibrary(const std::string& method, Value arguments = {});

 private:
  std::shared_ptr<Messenger> endpoint_;
  std::string channel_;
  std::map<std::string, std::function<Future<Value>()>> answers_;
  std::vector<Call> calls_;
};

}  // namespace orvane::host::testing
