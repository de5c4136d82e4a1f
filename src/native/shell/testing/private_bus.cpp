/*
 * Lets a test play the desktop's part on a D-Bus session of its own. A child daemon supplies the
 * address; the fake watcher connects to it, sets up its object and name, and only then hands the
 * connection to a serving thread. Registrations arrive on that thread and are read from the test's
 * thread under a mutex. The two menu functions instead make blocking calls on a connection the
 * caller passes in, so whatever answers them has to be served elsewhere meanwhile.
 */
#include "native/shell/testing/private_bus.h"

#include <stdexcept>

namespace orvane::shell::testing {

using namespace std::chrono_literals;

PrivateBus::PrivateBus()
    : daemon_(std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{
          "/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"})) {
  // The daemon prints its address on standard output, descriptor 1, once it listens. No line
  // within ten seconds becomes an empty address, which the next line turns into an exception.
  address_ = daemon_->readLine(10s).value_or("");
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start: " + daemon_->report());
}

BusThread::BusThread(platform::BusConnection bus) : bus_(std::move(bus)) {
  thread_ = std::thread([this] {
    while (!stopping_) {
      // A positive result means a message was handled and more may be queued, so the loop waits
      // only when nothing is left.
      if (sd_bus_process(bus_.get(), nullptr) > 0) continue;
      // The wait ends after 50,000 microseconds even on a silent bus, so stopping_ is seen within
      // about 50 ms.
      sd_bus_wait(bus_.get(), 50'000);
    }
  });
}

BusThread::~BusThread() {
  stopping_ = true;
  // The join comes before the members are destroyed, so the thread never uses a closed connection.
  thread_.join();
}

FakeWatcher::FakeWatcher(const std::string& address) {
  platform::BusConnection connection = platform::openBusAt(address);
  sd_bus* bus = connection.get();
  // sd-bus keeps a pointer to the table instead of copying it, hence static.
  static const sd_bus_vtable table[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("RegisterStatusNotifierItem", "s", "", FakeWatcher::onRegister, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};
  sd_bus_add_object_vtable(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", table, this);
  // Without flags the call neither queues for the name nor replaces its owner: a second watcher on
  // the same bus fails here.
  if (sd_bus_request_name(bus, "org.kde.StatusNotifierWatcher", 0) < 0) {
    throw std::runtime_error("the watcher's name is taken");
  }
  // serving_ is the last member and so the first destroyed: its thread has ended before the mutex
  // and the list that onRegister uses go away.
  serving_ = std::make_unique<BusThread>(std::move(connection));
}

std::vector<std::string> FakeWatcher::registered() {
  std::lock_guard lock(mutex_);
  return registered_;
}

int FakeWatcher::onRegister(sd_bus_message* m, void* data, sd_bus_error*) {
  auto* self = static_cast<FakeWatcher*>(data);
  const char* service = nullptr;
  sd_bus_message_read(m, "s", &service);
  {
    std::lock_guard lock(self->mutex_);
    self->registered_.emplace_back(service);
  }
  return sd_bus_reply_method_return(m, "");
}

std::map<int, ShownItem> readLayout(sd_bus* bus, const std::string& service) {
  std::map<int, ShownItem> items;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Asks from the root, id 0, with no depth limit (-1) and an empty list of property names, which
  // means all of them.
  int r = sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout", &error, &reply,
                             "iias", 0, -1, 0);
  sd_bus_error_free(&error);
  if (r < 0) return items;
  std::uint32_t revision = 0;
  std::int32_t id = 0;
  sd_bus_message_read(reply, "u", &revision);
  sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
  sd_bus_message_read(reply, "i", &id);
  // The root's own id and properties are read past; only its children become items.
  sd_bus_message_skip(reply, "a{sv}");
  sd_bus_message_enter_container(reply, 'a', "v");
  while (sd_bus_message_enter_container(reply, 'v', "(ia{sv}av)") > 0) {
    sd_bus_message_enter_container(reply, 'r', "ia{sv}av");
    sd_bus_message_read(reply, "i", &id);
    ShownItem item;
    sd_bus_message_enter_container(reply, 'a', "{sv}");
    while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
      const char* name = nullptr;
      sd_bus_message_read(reply, "s", &name);
      std::string key = name;
      if (key == "label") {
        const char* label = nullptr;
        sd_bus_message_read(reply, "v", "s", &label);
        item.label = label;
      } else if (key == "enabled" || key == "visible") {
        int flag = 0;
        sd_bus_message_read(reply, "v", "b", &flag);
        (key == "enabled" ? item.enabled : item.visible) = flag != 0;
      } else if (key == "accessible-desc") {
        const char* text = nullptr;
        sd_bus_message_read(reply, "v", "s", &text);
        item.accessibleDescription = text;
      } else if (key == "type") {
        const char* type = nullptr;
        sd_bus_message_read(reply, "v", "s", &type);
        item.separator = std::string(type) == "separator";
      } else {
        // An unread value would keep the entry from being left, so unknown properties are stepped
        // over. Properties that are absent keep the defaults of ShownItem.
        sd_bus_message_skip(reply, "v");
      }
      sd_bus_message_exit_container(reply);
    }
    sd_bus_message_exit_container(reply);
    // Deeper levels are skipped, so the map holds the root's direct children by id.
    sd_bus_message_skip(reply, "av");
    sd_bus_message_exit_container(reply);
    sd_bus_message_exit_container(reply);
    items[id] = item;
  }
  sd_bus_message_unref(reply);
  return items;
}

int clickMenuItem(sd_bus* bus, const std::string& service, int id) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_call_method(bus, service.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event", &error, nullptr,
                             "isvu", id, "clicked", "s", "", 0u);
  sd_bus_error_free(&error);
  return r;
}

}  // namespace orvane::shell::testing
