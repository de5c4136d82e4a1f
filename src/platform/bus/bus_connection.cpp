/*
 * Opens sd-bus connections and turns a negative result into a BusConnectionException carrying the
 * positive errno value. The raw pointer goes into an owning BusConnection, so the caller has
 * nothing to release by hand. The address helpers serve only the error: sd-bus does its own lookup
 * when it opens a standard bus.
 */
#include "platform/bus/bus_connection.h"

#include <cstring>

#include "platform/xdg_directories.h"

namespace orvane::platform {
namespace {

std::string describe(const std::string& bus, const std::optional<std::string>& address, int error) {
  return "Cannot connect to the " + bus + (address ? " at " + *address : "") + ": " + std::strerror(error);
}

// Where sd-bus looks for a standard bus, for the error that names it.
std::optional<std::string> userBusAddress() {
  // The variable wins over the runtime folder: with it unset and a runtime folder of
  // /run/user/1000, this gives "unix:path=/run/user/1000/bus".
  if (auto address = processEnvironment("DBUS_SESSION_BUS_ADDRESS")) return address;
  if (auto runtime = XdgDirectories().runtimeDirectory()) return "unix:path=" + (*runtime / "bus").string();
  return std::nullopt;
}

std::string systemBusAddress() {
  return processEnvironment("DBUS_SYSTEM_BUS_ADDRESS").value_or("unix:path=/run/dbus/system_bus_socket");
}

}  // namespace

// The base is built first, so describe() reads bus and address before the members move them away.
BusConnectionException::BusConnectionException(std::string bus, std::optional<std::string> address, int error)
    : SocketException(describe(bus, address, error)), bus_(std::move(bus)), address_(std::move(address)),
      error_(error) {}

BusConnection openSystemBus() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) throw BusConnectionException("system bus", systemBusAddress(), -r);
  return BusConnection(bus);
}

BusConnection openUserBus() {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) throw BusConnectionException("user bus", userBusAddress(), -r);
  return BusConnection(bus);
}

BusConnection openBusAt(const std::string& address) {
  sd_bus* created = nullptr;
  int r = sd_bus_new(&created);
  if (r < 0) throw BusConnectionException("bus", address, -r);
  // Owned from here on, so the throw below also releases the connection.
  BusConnection bus(created);
  // Address and client role must be set before the start. The first negative result ends the chain
  // and stays in r for the error.
  if ((r = sd_bus_set_address(bus.get(), address.c_str())) < 0 || (r = sd_bus_set_bus_client(bus.get(), 1)) < 0 ||
      (r = sd_bus_start(bus.get())) < 0) {
    throw BusConnectionException("bus", address, -r);
  }
  return bus;
}

}  // namespace orvane::platform
