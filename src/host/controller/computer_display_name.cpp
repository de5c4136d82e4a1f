/*
 * Asks the native shell for this computer's name through a client that lives for one call, then
 * passes the answer through a synchronous chain of fallbacks.
 */
#include "host/controller/computer_display_name.h"

#include "core/errors.h"
#include "core/text.h"
#include "host/shell_channels/host_app_control_bridge.h"
#include "session/environment/device_display_name.h"

namespace orvane::host {

std::string resolveComputerDisplayName(const std::optional<std::string>& answer, const LocalHostName& localHostName) {
  std::optional<std::string> name = answer;
  // An empty function is tested first, because calling it would throw std::bad_function_call.
  if (!name || isBlank(*name)) name = localHostName ? localHostName() : std::nullopt;
  return session::resolveDeviceDisplayName(name, kFallbackDeviceName);
}

Future<std::string> computerDisplayName(std::shared_ptr<Messenger> messenger, LocalHostName localHostName) {
  auto client = std::make_unique<HostAppControlBridge>(std::move(messenger));
  std::optional<std::string> answer;
  std::exception_ptr failure;
  try {
    answer = co_await client->deviceDisplayName();
  } catch (const PlatformException&) {
  } catch (const MissingPluginException&) {
  } catch (...) {
    // Kept until the client is disposed, so that an unexpected failure cannot skip that step.
    failure = std::current_exception();
  }
  client->dispose();
  if (failure) std::rethrow_exception(failure);
  co_return resolveComputerDisplayName(answer, localHostName);
}

}  // namespace orvane::host
