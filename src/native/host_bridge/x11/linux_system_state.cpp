/*
 * Feeds one sink from two monitors, logind's and the X screen saver's, starting and stopping them
 * in the same order.
 */
#include "native/host_bridge/x11/linux_system_state.h"

namespace orvane::native::x11 {

LinuxSystemState::LinuxSystemState(std::optional<std::string> logindBusAddress, std::string displayName)
    : logind_(std::move(logindBusAddress)), screenSaver_(std::move(displayName)) {}

void LinuxSystemState::start(Sink sink) {
  // Not moved yet: the screen saver monitor needs the sink too.
  logind_.start(sink);
  screenSaver_.start(std::move(sink));
}

void LinuxSystemState::stop() {
  logind_.stop();
  screenSaver_.stop();
}

}  // namespace orvane::native::x11
