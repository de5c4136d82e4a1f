// A stand-in for systemd-logind on a private bus, for the integration
// tests: the Manager and Session objects the bridge watches, and a control
// interface "org.orvane.FakeLogind" (Lock, Unlock, Sleep(b), Shutdown(b),
// SetActive(b)) that makes them emit their signals, and SetActiveReadable(b)
// that makes reading "Active" fail. Prints "ready" once it owns the name.
#include <systemd/sd-bus.h>

#include <cstdio>

#include "platform/bus/bus_connection.h"

namespace {

constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kSessionPath = "/org/freedesktop/login1/session/test";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// Plain ints, since sd-bus reads and writes its boolean type "b" through int. The handlers run one
// at a time from main's loop, so the flags need no lock.
int lockedHint = 0;
int active = 1;
int activeReadable = 1;

// Serves both GetSessionByPID and GetSession; the argument is not read, so any process or session
// id gives the same session.
int getSession(sd_bus_message* message, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(message, "o", kSessionPath);
}

// Getter of both session properties, told apart by the first letter: L for LockedHint, A for
// Active. A new property with either initial would need a longer comparison.
int getBool(sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void*,
            sd_bus_error* error) {
  if (property[0] == 'A' && !activeReadable) {
    // Setting the error returns a negative value, which makes the read fail for the caller.
    return sd_bus_error_set(error, SD_BUS_ERROR_FAILED, "Active is unreadable");
  }
  int value = property[0] == 'L' ? lockedHint : active;
  return sd_bus_message_append(reply, "b", value);
}

// The flag changes before the signals, because sd-bus calls getBool to fill the value into the
// change signal; set later, it would announce the old state.
int lock(sd_bus_message* message, void*, sd_bus_error*) {
  sd_bus* bus = sd_bus_message_get_bus(message);
  lockedHint = 1;
  sd_bus_emit_signal(bus, kSessionPath, kSession, "Lock", "");
  sd_bus_emit_properties_changed(bus, kSessionPath, kSession, "LockedHint", nullptr);
  return sd_bus_reply_method_return(message, "");
}

int unlock(sd_bus_message* message, void*, sd_bus_error*) {
  sd_bus* bus = sd_bus_message_get_bus(message);
  lockedHint = 0;
  sd_bus_emit_signal(bus, kSessionPath, kSession, "Unlock", "");
  sd_bus_emit_properties_changed(bus, kSessionPath, kSession, "LockedHint", nullptr);
  return sd_bus_reply_method_return(message, "");
}

// Passes the caller's boolean on as the signal's argument: Sleep(true) emits
// PrepareForSleep(true), Sleep(false) emits it with false.
int managerSignal(sd_bus_message* message, const char* name) {
  int value = 0;
  // A negative return makes sd-bus answer the call with an error; no signal has gone out by then.
  if (sd_bus_message_read(message, "b", &value) < 0) return -22;
  sd_bus_emit_signal(sd_bus_message_get_bus(message), kManagerPath, "org.freedesktop.login1.Manager", name, "b",
                     value);
  return sd_bus_reply_method_return(message, "");
}

int sleep(sd_bus_message* message, void*, sd_bus_error*) { return managerSignal(message, "PrepareForSleep"); }
int shutdown(sd_bus_message* message, void*, sd_bus_error*) { return managerSignal(message, "PrepareForShutdown"); }

// Reads straight into the flag, so the getter behind the change signal already sees the new value.
int setActive(sd_bus_message* message, void*, sd_bus_error*) {
  if (sd_bus_message_read(message, "b", &active) < 0) return -22;
  sd_bus_emit_properties_changed(sd_bus_message_get_bus(message), kSessionPath, kSession, "Active", nullptr);
  return sd_bus_reply_method_return(message, "");
}

// Emits nothing, so a watcher meets the change when it next reads Active.
int setActiveReadable(sd_bus_message* message, void*, sd_bus_error*) {
  if (sd_bus_message_read(message, "b", &activeReadable) < 0) return -22;
  return sd_bus_reply_method_return(message, "");
}

const sd_bus_vtable kManagerVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetSessionByPID", "u", "o", getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("GetSession", "s", "o", getSession, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("PrepareForShutdown", "b", 0),
    SD_BUS_VTABLE_END};

const sd_bus_vtable kSessionVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("LockedHint", "b", getBool, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_PROPERTY("Active", "b", getBool, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    SD_BUS_SIGNAL("Lock", "", 0),
    SD_BUS_SIGNAL("Unlock", "", 0),
    SD_BUS_VTABLE_END};

// Sits on the manager's path as an interface of its own, beside the login1 one.
const sd_bus_vtable kControlVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Lock", "", "", lock, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unlock", "", "", unlock, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Sleep", "b", "", sleep, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Shutdown", "b", "", shutdown, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetActive", "b", "", setActive, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("SetActiveReadable", "b", "", setActiveReadable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END};

}  // namespace

int main() {
  orvane::platform::BusConnection connection;
  try {
    connection = orvane::platform::openUserBus();
  } catch (const orvane::platform::BusConnectionException&) {
    return 1;
  }
  sd_bus* bus = connection.get();
  // The name is requested last: the chain stops at the first failure, and a client that sees the
  // name finds the objects already in place.
  if (sd_bus_add_object_vtable(bus, nullptr, kManagerPath, "org.freedesktop.login1.Manager", kManagerVtable,
                               nullptr) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kSessionPath, kSession, kSessionVtable, nullptr) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, kManagerPath, "org.orvane.FakeLogind", kControlVtable, nullptr) < 0 ||
      sd_bus_request_name(bus, "org.freedesktop.login1", 0) < 0) {
    return 1;
  }
  std::printf("ready\n");
  // Into a pipe stdout is fully buffered; without the flush a parent waiting for the line would
  // not get it.
  std::fflush(stdout);
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return 1;
    // A positive result means something was processed and more may be queued, so the unlimited
    // wait below starts only at zero.
    if (r > 0) continue;
    if (sd_bus_wait(bus, UINT64_MAX) < 0) return 1;
  }
}
