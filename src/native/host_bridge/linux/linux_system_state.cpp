/*
 * Joins two sources behind one sink, starting and stopping them together, logind first.
 */
#include "native/host_bridge/linux/linux_system_state.h"

namespace orvane::native::linux_host {

LinuxSystemState::LinuxSystemState(std::optional<std::string> logindBusAddress,
                                   std::unique_ptr<SystemStateSource> displaySleep)
    : logind_(std::move(logindBusAddress)), displaySleep_(std::move(displaySleep)) {}

void LinuxSystemState::start(Sink sink) {
  // The sink is copied here since the next line moves it away. The result is ignored: display
  // sleep is watched with or without logind.
  logind_.start(sink);
  displaySleep_->start(std::move(sink));
}

void LinuxSystemState::stop() {
  logind_.stop();
  displaySleep_->stop();
}

}  // namespace orvane::native::linux_host
