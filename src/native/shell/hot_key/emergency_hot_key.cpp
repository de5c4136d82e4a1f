#include "native/shell/hot_key/emergency_hot_key.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdlib>
#include <set>
#include <vector>

namespace orvane::shell {
namespace {

// The modifier bits the keys with these symbols are mapped to; 0 when none.
unsigned modifierMaskFor(Display* display, XModifierKeymap* map, std::initializer_list<KeySym> symbols) {
  std::set<KeyCode> codes;
  for (KeySym symbol : symbols) {
    KeyCode code = XKeysymToKeycode(display, symbol);
    if (code != 0) codes.insert(code);
  }
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < map->max_keypermod; ++i) {
      if (codes.contains(map->modifiermap[modifier * map->max_keypermod + i])) mask |= 1u << modifier;
    }
  }
  return mask;
}

}  // namespace

struct EmergencyHotKey::Impl {
  AsioLoop& loop;
  std::function<void()> onPress;
  Display* display = nullptr;
  std::unique_ptr<boost::asio::posix::stream_descriptor> events;
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  KeyCode escape = 0;
  unsigned chord = 0;
  // The modifier bits outside the chord.
  unsigned others = 0;
  std::vector<unsigned> grabbed;
  bool detectableRepeat = false;
  bool held = false;

  Impl(AsioLoop& l, std::function<void()> press) : loop(l), onPress(std::move(press)) {}

  ~Impl() {
    if (events) {
      boost::system::error_code ignored;
      events->cancel(ignored);
      // The descriptor belongs to Xlib.
      events->release();
    }
    if (display) {
      ungrabAll();
      XCloseDisplay(display);
    }
  }

  bool open(const std::optional<std::string>& name) {
    display = XOpenDisplay(name ? name->c_str() : nullptr);
    if (!display) return false;
    Bool supported = False;
    detectableRepeat = XkbSetDetectableAutoRepeat(display, True, &supported) == True && supported == True;
    escape = XKeysymToKeycode(display, XK_Escape);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return false;
    unsigned alt = modifierMaskFor(display, map, {XK_Alt_L, XK_Alt_R});
    unsigned super = modifierMaskFor(display, map, {XK_Super_L, XK_Super_R});
    XFreeModifiermap(map);
    if (escape == 0 || alt == 0 || super == 0) return false;
    chord = ControlMask | alt | super;
    others = (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask) & ~chord;
    return grabWhateverElseIsDown();
  }

  // A passive grab matches its modifiers exactly, so the chord is grabbed
  // once with every combination of the other modifiers: a modifier someone
  // else holds down (a lock key, or a Shift the phone keeps pressed through
  // XTest) must never keep the stop from the user. Each grab is checked on
  // its own so that a chord another client holds is seen (Xlib would
  // report it to the process-wide error handler instead).
  bool grabWhateverElseIsDown() {
    xcb_connection_t* connection = XGetXCBConnection(display);
    xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    std::vector<unsigned> combinations;
    for (unsigned subset = others;; subset = (subset - 1) & others) {
      combinations.push_back(subset);
      if (subset == 0) break;
    }
    XFlush(display);
    for (unsigned extra : combinations) {
      unsigned modifiers = chord | extra;
      xcb_void_cookie_t cookie = xcb_grab_key_checked(connection, 1, root, static_cast<std::uint16_t>(modifiers),
                                                      escape, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      xcb_generic_error_t* error = xcb_request_check(connection, cookie);
      if (error) {
        std::free(error);
        ungrabAll();
        return false;
      }
      grabbed.push_back(modifiers);
    }
    return true;
  }

  void ungrabAll() {
    xcb_connection_t* connection = XGetXCBConnection(display);
    xcb_window_t root = static_cast<xcb_window_t>(DefaultRootWindow(display));
    for (unsigned modifiers : grabbed) {
      xcb_ungrab_key(connection, escape, root, static_cast<std::uint16_t>(modifiers));
    }
    grabbed.clear();
    xcb_flush(connection);
  }

  void watch() {
    events = std::make_unique<boost::asio::posix::stream_descriptor>(loop.context(), ConnectionNumber(display));
    arm();
  }

  void arm() {
    events->async_wait(boost::asio::posix::descriptor_base::wait_read,
                       [this, weak = std::weak_ptr<bool>(alive)](const boost::system::error_code& error) {
                         if (weak.expired() || error) return;
                         loop.runTurn([this] { drain(); });
                         if (!weak.expired()) arm();
                       });
  }

  void drain() {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      if (event.xkey.keycode != escape) continue;
      if (event.type == KeyRelease) {
        if (!detectableRepeat && isRepeat(event)) continue;
        held = false;
        continue;
      }
      if ((event.xkey.state & chord) != chord || held) continue;
      held = true;
      onPress();
    }
  }

  // Without detectable auto-repeat a held key sends release and press pairs
  // with one time stamp; the pair is dropped.
  bool isRepeat(const XEvent& release) {
    if (XEventsQueued(display, QueuedAfterReading) == 0) return false;
    XEvent next;
    XPeekEvent(display, &next);
    if (next.type != KeyPress || next.xkey.keycode != release.xkey.keycode || next.xkey.time != release.xkey.time) {
      return false;
    }
    XNextEvent(display, &next);
    return true;
  }
};

std::unique_ptr<EmergencyHotKey> EmergencyHotKey::grab(AsioLoop& loop, const std::optional<std::string>& displayName,
                                                       std::function<void()> onPress) {
  auto impl = std::make_unique<Impl>(loop, std::move(onPress));
  if (impl->open(displayName)) impl->watch();
  return std::unique_ptr<EmergencyHotKey>(new EmergencyHotKey(std::move(impl)));
}

EmergencyHotKey::EmergencyHotKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

EmergencyHotKey::~EmergencyHotKey() = default;

bool EmergencyHotKey::available() const { return !impl_->grabbed.empty(); }

}  // namespace orvane::shell
