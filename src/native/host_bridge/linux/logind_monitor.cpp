/*
 * Turns logind's bus signals into block reasons for one sink. start() connects, subscribes and
 * reads the current state on the caller's thread, then hands the bus to a thread that processes
 * signals until stop(). When the bus fails, that thread reports the state as unknown, reconnects,
 * reads everything again and only then withdraws the unknown state. The signal handlers are static
 * functions that get the monitor as their user data.
 */
#include "native/host_bridge/linux/logind_monitor.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstdlib>

#include "native/host_bridge/linux/logind_signals.h"

namespace orvane::native::linux_host {
namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";
// A tenth of a second: the longest single wait before stopping_ is looked at again, so it bounds
// how long stop() waits for an idle thread.
constexpr std::uint64_t kWaitMicros = 100'000;
// Between attempts to reach the bus again after it failed.
constexpr int kReconnectPauses = 5;

// A boolean property; none when it cannot be read.
std::optional<bool> boolProperty(sd_bus* bus, const char* path, const char* interface, const char* name) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  // sd-bus stores a boolean as an int; a bool here would be too small for what it writes.
  int value = 0;
  const int r = sd_bus_get_property_trivial(bus, kService, path, interface, name, &error, 'b', &value);
  sd_bus_error_free(&error);
  if (r < 0) return std::nullopt;
  return value != 0;
}

}  // namespace

LogindMonitor::LogindMonitor(std::optional<std::string> busAddress) : busAddress_(std::move(busAddress)) {}

// A thread that is still joinable when destroyed ends the program, so it is joined first.
LogindMonitor::~LogindMonitor() { stop(); }

bool LogindMonitor::connect() {
  try {
    bus_ = busAddress_ ? platform::openBusAt(*busAddress_) : platform::openSystemBus();
    return true;
  } catch (const platform::BusConnectionException&) {
    return false;
  }
}

// Asks for the session of this process first. A process outside any session, such as a user
// service, gets an error there, and the session id from the environment is tried instead.
bool LogindMonitor::findSession() {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_call_method(bus_.get(), kService, kManagerPath, kManager, "GetSessionByPID", &error, &reply, "u",
                             static_cast<std::uint32_t>(getpid()));
  if (r < 0) {
    sd_bus_error_free(&error);
    error = SD_BUS_ERROR_NULL;
    const char* id = std::getenv("XDG_SESSION_ID");
    if (id == nullptr) return false;
    r = sd_bus_call_method(bus_.get(), kService, kManagerPath, kManager, "GetSession", &error, &reply, "s", id);
  }
  sd_bus_error_free(&error);
  if (r < 0) return false;
  const char* path = nullptr;
  r = sd_bus_message_read(reply, "o", &path);
  // The path points into the reply, so it is copied before the reply is released.
  if (r >= 0 && path != nullptr) sessionPath_ = path;
  sd_bus_message_unref(reply);
  return r >= 0 && !sessionPath_.empty();
}

// Runs on the caller's thread in start() and on the monitor's thread after a reconnect. A property
// that cannot be read reports nothing, which leaves the last report of its reason standing.
void LogindMonitor::readSessionState() {
  // Sleep and shutdown are otherwise only seen as signals; after a
  // reconnect the ones sent meanwhile are gone.
  if (auto sleeping = boolProperty(bus_.get(), kManagerPath, kManager, "PreparingForSleep")) {
    sink_("device-sleep", *sleeping);
  }
  // Only true is reported, in keeping with onPrepareForShutdown: power-off is not taken back.
  if (boolProperty(bus_.get(), kManagerPath, kManager, "PreparingForShutdown") == true) sink_("power-off", true);
  if (auto locked = boolProperty(bus_.get(), sessionPath_.c_str(), kSession, "LockedHint")) {
    sink_("screen-locked", *locked);
  }
  if (auto active = boolProperty(bus_.get(), sessionPath_.c_str(), kSession, "Active")) {
    sink_("session-inactive", !*active);
  }
}

// Subscribes before the caller reads the state, so a change in between waits in the bus queue
// instead of being lost. The matches are given no slot of their own and live as long as the bus,
// which is why each reconnect has to add them again.
bool LogindMonitor::open() {
  if (!connect()) return false;
  if (!findSession()) {
    close();
    return false;
  }
  sd_bus* bus = bus_.get();
  sd_bus_match_signal(bus, nullptr, kService, kManagerPath, kManager, "PrepareForSleep", onPrepareForSleep, this);
  sd_bus_match_signal(bus, nullptr, kService, kManagerPath, kManager, "PrepareForShutdown", onPrepareForShutdown,
                      this);
  sd_bus_match_signal(bus, nullptr, kService, sessionPath_.c_str(), kSession, "Lock", onLock, this);
  sd_bus_match_signal(bus, nullptr, kService, sessionPath_.c_str(), kSession, "Unlock", onUnlock, this);
  sd_bus_match_signal(bus, nullptr, kService, sessionPath_.c_str(), "org.freedesktop.DBus.Properties",
                      "PropertiesChanged", onPropertiesChanged, this);
  return true;
}

void LogindMonitor::close() { bus_.reset(); }

// The sink is set before anything can report. The thread starts last, so the bus connection is
// used by one thread at a time.
bool LogindMonitor::start(SystemStateSource::Sink sink) {
  sink_ = std::move(sink);
  if (!open()) return false;
  readSessionState();
  // Signals that arrived while the state was read are handled by the
  // thread; reading first and then watching would miss them.
  thread_ = std::thread([this] { run(); });
  return true;
}

// The join comes before close() because the thread is still using the bus. It does nothing when
// start() failed or stop() has already run. The sink must not call this from the monitor's thread,
// which would then wait for itself. stopping_ is not cleared again, so a monitor watches for one
// run only.
void LogindMonitor::stop() {
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  close();
}

bool LogindMonitor::watch() {
  while (!stopping_) {
    int r = sd_bus_process(bus_.get(), nullptr);
    if (r < 0) return false;
    // A positive result means progress was made and more may be queued, so waiting starts only
    // once there is nothing left to process.
    if (r > 0) continue;
    if (sd_bus_wait(bus_.get(), kWaitMicros) < 0) return false;
  }
  return true;
}

// Sleeps in five slices of 100 ms, half a second in all, so that a stop is noticed after one
// slice.
bool LogindMonitor::pause() {
  for (int i = 0; i < kReconnectPauses && !stopping_; ++i) usleep(kWaitMicros);
  return stopping_;
}

// The state is read before the unknown reason is withdrawn. If the screen was locked while the bus
// was down, "screen-locked" is reported first, and at no moment does the session look available in
// between.
void LogindMonitor::run() {
  while (!watch()) {
    // Lock and sleep can no longer be seen: nothing may pass as available
    // until they can.
    sink_(std::string(kSystemStateUnknown), true);
    close();
    bool stopping = false;
    // Pausing before each attempt keeps a dead bus from being tried in a tight loop, and a stop
    // during the pause skips the attempt.
    while (!(stopping = pause()) && !open()) {
    }
    if (stopping) return;
    readSessionState();
    sink_(std::string(kSystemStateUnknown), false);
  }
}

// Called from sd_bus_process on the monitor's thread. A body that cannot be read reports nothing;
// returning 0 lets sd-bus carry on.
int LogindMonitor::onPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*) {
  if (auto starting = startingOf(message)) static_cast<LogindMonitor*>(self)->sink_("device-sleep", *starting);
  return 0;
}

int LogindMonitor::onPrepareForShutdown(sd_bus_message* message, void* self, sd_bus_error*) {
  // Once announced, power-off stays for the rest of the run.
  if (startingOf(message) == true) static_cast<LogindMonitor*>(self)->sink_("power-off", true);
  return 0;
}

// Reports the same reason as a LockedHint change, so one lock can reach the sink twice.
int LogindMonitor::onLock(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LogindMonitor*>(self)->sink_("screen-locked", true);
  return 0;
}

int LogindMonitor::onUnlock(sd_bus_message*, void* self, sd_bus_error*) {
  static_cast<LogindMonitor*>(self)->sink_("screen-locked", false);
  return 0;
}

int LogindMonitor::onPropertiesChanged(sd_bus_message* message, void* self, sd_bus_error*) {
  auto* monitor = static_cast<LogindMonitor*>(self);
  for (const auto& [reason, blocked] : sessionChangesOf(message)) monitor->sink_(reason, blocked);
  return 0;
}

}  // namespace orvane::native::linux_host
