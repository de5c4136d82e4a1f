// One Xlib display connection with the atoms and property readers the
// desktop layer uses. Not thread-safe: the owner serialises calls.
#pragma once

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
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

  // The same readers in two halves, so that the requests for many
  // properties (and windows) share one wait for the server: request...()
  // sends without waiting, take...() waits for that reply. Every request
  // must be taken once.
  struct PropertyRequest {
    unsigned int sequence = 0;
    Atom type = 0;
  };
  PropertyRequest requestCardinals(Window window, const char* property, Atom type);
  PropertyRequest requestUtf8(Window window, const char* property);
  PropertyRequest requestText(Window window, const char* property);
  // WM_CLASS: instance name and class name.
  PropertyRequest requestClassHint(Window window);
  std::optional<std::vector<unsigned long>> takeCardinals(PropertyRequest request);
  std::optional<std::string> takeUtf8(PropertyRequest request);
  std::optional<std::string> takeText(PropertyRequest request);
  std::optional<std::pair<std::string, std::string>> takeClassHint(PropertyRequest request);

  // A managed window's geometry and mapping, requested the same way.
  struct WindowRequest {
    unsigned int attributes = 0;
    unsigned int geometry = 0;
    unsigned int position = 0;
  };
  struct WindowPlacement {
    int x = 0;
    int y = 0;
    unsigned int width = 0;
    unsigned int height = 0;
    bool viewable = false;
  };
  WindowRequest requestPlacement(Window window);
  // None when the window is gone.
  std::optional<WindowPlacement> takePlacement(WindowRequest request);

  // The process id of the client that created a window, through the
  // X-Resource extension; none without the extension or when the server
  // does not know it.
  struct OwnerRequest {
    unsigned int sequence = 0;
  };
  OwnerRequest requestOwnerProcess(Window window);
  std::optional<std::int32_t> takeOwnerProcess(OwnerRequest request);

  // Posts an input event through XTest (type: KeyPress, ButtonPress,
  // MotionNotify...; detail: the key code or button) without waiting.
  // Takes no lock beside this connection's own, so that it may run while
  // this connection holds the server grabbed.
  void fakeInput(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0);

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

  // Where the pointer is, on the root window and relative to window's origin,
  // and the buttons and modifier keys down as the server has taken them;
  // nothing when it is on another screen or the window has gone. A round trip.
  struct PointerPosition {
    int rootX = 0;
    int rootY = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
  };
  std::optional<PointerPosition> queryPointer(Window window);

  // Sends an EWMH client message to the root window.
  void sendRootMessage(Window window, const char* type, long d0, long d1 = 0, long d2 = 0);

 private:
  void beginTrap();
  bool endTrap();

  PropertyRequest requestProperty(Window window, const char* property, Atom type, std::uint32_t longs);

  Display* display_ = nullptr;
  xcb_connection_t* xcb_ = nullptr;
  Window root_ = 0;
  bool hasXTest_ = false;
  bool hasXRes_ = false;
  bool hasXRandr_ = false;
  bool hasXShm_ = false;
};

}  // namespace orvane::native::x11
