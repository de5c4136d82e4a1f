/*
 * Joins two steps into one provider: the lookup of the computer's name, then its conversion to the
 * form registration accepts.
 */
#include "app/account_wiring/display_name.h"

#include "account_ui/identity/registration_display_name.h"

namespace orvane::app {

namespace {

// Takes its arguments by value, since a coroutine may go on after the caller's variables are gone.
Future<std::string> registeredComputerDisplayName(std::shared_ptr<Messenger> messenger,
                                                  host::LocalHostName localHostName) {
  const std::string name = co_await host::computerDisplayName(std::move(messenger), std::move(localHostName));
  co_return account_ui::registrationDisplayName(name);
}

}  // namespace

DisplayNameProvider computerDisplayNameProvider(std::shared_ptr<Messenger> messenger,
                                                host::LocalHostName localHostName) {
  // Copies the captures on every call instead of moving them, so the provider can be called again.
  return [messenger = std::move(messenger), localHostName = std::move(localHostName)] {
    return registeredComputerDisplayName(messenger, localHostName);
  };
}

}  // namespace orvane::app
