// One Xlib display connection with the atoms and property readers the
// desktop layer uses. Not thread-safe: the owner serialises calls.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::native::x11 {

class X11Connection {
 public:
  explicit X11Connection(const char* displayName);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  Display* display() const { return display_; }
  Window root() const { return root_; }
  Atom atom(const char* name);

  bool hasXTest() const { return hasXTest_; }
  bool hasXRes() const { return hasXRes_; }
  bool hasXRandr() const { return hasXRandr_; }
  bool hasXShm() const { return hasXShm_; }

  // Property readers; none when missing, of another type or too large.
  std::optional<std::vector<unsigned long>> cardinals(Window window, const char* property, Atom type);
  std::optional<std::string> utf8(Window window, const char* property);
  std::optional<std::string> text(Window window, const char* property);

  // Runs fn, whose requests wait for their replies, and reports whether an
  // X error occurred meanwhile (errors are swallowed: windows may vanish
  // while they are read).
  template <typename Fn>
  bool checked(Fn&& fn) {
    beginTrap();
    fn();
    return endTrap();
  }
  // The same for requests without replies: waits until the server has
  // handled them.
  template <typename Fn>
  bool synced(Fn&& fn) {
    beginTrap();
    fn();
    XSync(display_, False);
    return endTrap();
  }

  // Sends an EWMH client message to the root window.
  void sendRootMessage(Window window, const char* type, long d0, long d1 = 0, long d2 = 0);

 private:
  void beginTrap();
  bool endTrap();

  Display* display_ = nullptr;
  Window root_ = 0;
  bool hasXTest_ = false;
  bool hasXRes_ = false;
  bool hasXRandr_ = false;
  bool hasXShm_ = false;
};

}  // namespace orvane::native::x11
