// The accessible tree as AT-SPI objects on the accessibility bus: the
// application at .../accessible/root, the window at .../accessible/window,
// every other object at .../accessible/<id>, each with the Accessible,
// Component, Action and Text interfaces that fit it, and an empty cache
// (clients ask each object for what they need).
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "native/shell/accessibility/accessible_tree.h"

namespace orvane::shell {

inline constexpr const char* kAccessiblePathPrefix = "/org/a11y/atspi/accessible";
inline constexpr const char* kApplicationPath = "/org/a11y/atspi/accessible/root";

// The object path of a node of the tree.
std::string accessiblePath(std::uint64_t id);

// What the exported objects answer from, and what they ask of the program.
class AccessibleSource {
 public:
  virtual ~AccessibleSource() = default;
  virtual const AccessibleTree& tree() const = 0;
  // The window's top-left corner on the screen.
  virtual ui::Offset windowOrigin() const = 0;
  // Performs the object's action in a later turn; false when it has none.
  virtual bool perform(std::uint64_t id) = 0;
};

// An object reference as AT-SPI passes it: a bus name and a path.
struct AccessibleReference {
  std::string bus;
  std::string path;
};

class AtspiObjects {
 public:
  // Exports the objects on bus; none when sd-bus refuses them.
  static std::unique_ptr<AtspiObjects> exportOn(sd_bus* bus, AccessibleSource& source, std::string title);
  ~AtspiObjects();
  AtspiObjects(const AtspiObjects&) = delete;
  AtspiObjects& operator=(const AtspiObjects&) = delete;

  // The registry's root, the application's parent, once embedded.
  void setDesktop(AccessibleReference desktop) { desktop_ = std::move(desktop); }
  // The application's name on the bus, in every reference.
  const std::string& uniqueName() const { return uniqueName_; }
  // The number the registry gave the application.
  std::int32_t applicationId() const { return applicationId_; }

  // Handlers, public for the vtables.
  struct Handlers;

 private:
  AtspiObjects(AccessibleSource& source, std::string title);

  AccessibleSource& source_;
  std::string title_;
  std::string uniqueName_;
  AccessibleReference desktop_;
  std::int32_t applicationId_ = 0;
  std::vector<sd_bus_slot*> slots_;
};

}  // namespace orvane::shell
