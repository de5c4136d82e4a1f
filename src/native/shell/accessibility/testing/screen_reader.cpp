/*
 * Acts as a screen reader through libatspi, for tests: walkApplication collects the objects of an
 * application by role and name, and onEvent appends to heard_ the events that listen has asked
 * for. hearUntil runs the default GLib main context while it waits, which lets events in. Call
 * listen before causing the change whose event is awaited. The objects found remain usable as long
 * as the ScreenReader lives.
 */
#include "native/shell/accessibility/testing/screen_reader.h"

#include <algorithm>
#include <thread>

namespace orvane::shell::testing {

std::string nameOf(AtspiAccessible* object) {
  gchar* name = atspi_accessible_get_name(object, nullptr);
  std::string copy = name ? name : "";
  g_free(name);
  return copy;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  const bool found = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return found;
}

// Gives the first match in walk order, as a pointer into all that is good only while the vector is
// unchanged.
const Found* find(const std::vector<Found>& all, AtspiRole role, const std::string& name) {
  auto it = std::find_if(all.begin(), all.end(), [&](const Found& f) { return f.role == role && f.name == name; });
  return it == all.end() ? nullptr : &*it;
}

bool press(AtspiAccessible* object) {
  AtspiAction* action = atspi_accessible_get_action_iface(object);
  if (!action) return false;
  const bool done = atspi_action_do_action(action, 0, nullptr);
  g_object_unref(action);
  return done;
}

ScreenReader::ScreenReader() {
  atspi_init();
  listener_ = atspi_event_listener_new(&ScreenReader::onEvent, this, nullptr);
}

ScreenReader::~ScreenReader() {
  // The objects and the listener are released while libatspi is still running, before atspi_exit.
  for (AtspiAccessible* object : kept_) g_object_unref(object);
  g_object_unref(listener_);
  atspi_exit();
}

void ScreenReader::listen(const char* type) { atspi_event_listener_register(listener_, type, nullptr); }

std::vector<Found> ScreenReader::walkApplication(const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  std::vector<Found> all;
  const int count = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!application) continue;
    if (nameOf(application) == name) walk(application, all);
    g_object_unref(application);
  }
  g_object_unref(desktop);
  return all;
}

// Tests done first, so events already heard count without waiting. It sleeps only when nothing was
// dispatched, so a queue of events is worked off without pauses.
bool ScreenReader::hearUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool ScreenReader::hear(const std::function<bool(const Heard&)>& match) {
  // Looks through everything heard so far, including events from before this call.
  return hearUntil([&] { return std::any_of(heard_.begin(), heard_.end(), match); });
}

void ScreenReader::walk(AtspiAccessible* object, std::vector<Found>& all) {
  // Keeps a reference of its own, as the loop below drops the one it got for each child while the
  // Found entry still points to the object.
  kept_.push_back(g_object_ref(object));
  all.push_back({atspi_accessible_get_role(object, nullptr), nameOf(object), object});
  const int count = atspi_accessible_get_child_count(object, nullptr);
  for (int i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
    if (!child) continue;
    walk(child, all);
    g_object_unref(child);
  }
}

void ScreenReader::onEvent(AtspiEvent* event, void* data) {
  auto* self = static_cast<ScreenReader*>(data);
  Heard heard{event->type ? event->type : "", event->source ? nameOf(event->source) : "", event->detail1, ""};
  if (G_VALUE_HOLDS_STRING(&event->any_data)) heard.text = g_value_get_string(&event->any_data);
  self->heard_.push_back(std::move(heard));
  // Each listener is given a copy of its own.
  g_boxed_free(ATSPI_TYPE_EVENT, event);
}

}  // namespace orvane::shell::testing
