// A screen reader's side of the accessibility bus for tests, through
// libatspi, the client library screen readers use: it walks an
// application's objects from the registry, keeps references to them, and
// records the events it listens for. libatspi serves one accessibility bus
// per process, so a process has one reader; use it from one thread at a
// time, while the program under test serves its calls.
#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace orvane::shell::testing {

// An object as the reader found it; the reader keeps the reference.
struct Found {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;
  AtspiAccessible* object = nullptr;
};

struct Heard {
  std::string type;
  std::string source;
  int detail1 = 0;
  // The event's text, when it carries one (announcements, names).
  std::string text;
};

std::string nameOf(AtspiAccessible* object);
bool hasState(AtspiAccessible* object, AtspiStateType state);
// The first object found with that role and name; nullptr when none.
const Found* find(const std::vector<Found>& all, AtspiRole role, const std::string& name);
// Performs the object's first action through the Action interface;
// whether the application took it.
bool press(AtspiAccessible* object);

class ScreenReader {
 public:
  ScreenReader();
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Listens for events of a type ("object:state-changed:focused", ...).
  void listen(const char* type);
  // The application named name among the registry's, and every object
  // under it, depth first; empty when there is none.
  std::vector<Found> walkApplication(const std::string& name);
  // Reads events until done holds or the bound passes; whether it held.
  bool hearUntil(const std::function<bool()>& done, std::chrono::seconds bound = std::chrono::seconds(10));
  // Reads events until one that matches has been heard; whether it was.
  bool hear(const std::function<bool(const Heard&)>& match);
  const std::vector<Heard>& heard() const { return heard_; }

 private:
  void walk(AtspiAccessible* object, std::vector<Found>& all);
  static void onEvent(AtspiEvent* event, void* data);

  AtspiEventListener* listener_ = nullptr;
  std::vector<AtspiAccessible*> kept_;
  std::vector<Heard> heard_;
};

}  // namespace orvane::shell::testing
