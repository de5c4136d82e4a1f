// Opening a D-Bus connection: the system bus, the user's bus, or the bus at
// an address given in their place (a private bus, the accessibility bus);
// always as a bus client and started, ready for calls.
#pragma once

#include <systemd/sd-bus.h>

#include <memory>
#include <optional>
#include <string>

#include "core/errors.h"

namespace orvane::platform {

struct BusRelease {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};

// An owned connection: what is queued is flushed, then it is closed and
// released when the handle goes.
using BusConnection = std::unique_ptr<sd_bus, BusRelease>;

// A bus that could not be reached.
// "SocketException: Cannot connect to the <bus> at <address>: <reason>"
// (the address part only when there is one).
class BusConnectionException : public SocketException {
 public:
  // bus: "system bus", "user bus" or "bus"; error: the errno value.
  BusConnectionException(std::string bus, std::optional<std::string> address, int error);
  const std::string& bus() const { return bus_; }
  const std::optional<std::string>& address() const { return address_; }
  int error() const { return error_; }

 private:
  std::string bus_;
  std::optional<std::string> address_;
  int error_;
};

// The system bus at $DBUS_SYSTEM_BUS_ADDRESS or its standard address.
BusConnection openSystemBus();
// The user's bus at $DBUS_SESSION_BUS_ADDRESS, else at "bus" in the XDG
// runtime folder.
BusConnection openUserBus();
// The bus at a D-Bus address ("unix:path=...").
BusConnection openBusAt(const std::string& address);

}  // namespace orvane::platform
