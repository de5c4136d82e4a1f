#include "native/shell/single_instance/startup_message.h"

#include "core/errors.h"

namespace orvane::shell {

InstanceMessage startupMessage(const std::vector<std::string>& arguments, const char* startupId) {
  if (arguments.size() > 1) throw ArgumentError("Orvane takes at most one argument, a sign-in callback");
  if (arguments.size() == 1) {
    const std::string& url = arguments.front();
    InstanceMessage message{InstanceMessage::Kind::signInCallback, url};
    if (!url.starts_with("orvane-auth:")) throw ArgumentError("Unknown argument");
    // Throws ArgumentError for what the instance would refuse.
    encodeInstanceMessage(message);
    return message;
  }
  InstanceMessage activation{InstanceMessage::Kind::activate, startupId ? startupId : ""};
  try {
    encodeInstanceMessage(activation);
  } catch (const ArgumentError&) {
    // A launcher's odd token only costs the focus hint.
    activation.payload.clear();
  }
  return activation;
}

}  // namespace orvane::shell
