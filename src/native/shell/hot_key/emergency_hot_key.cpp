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

#include "native/shell/hot_key/physical_keys.h"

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

std::set<unsigned> keycodesOf(Display* display, std::initializer_list<KeySym> symbols) {
  std::set<unsigned> codes;
  for (KeySym symbol : symbols) {
    if (KeyCode code = XKeysymToKeycode(display, symbol)) codes.insert(code);
  }
  return codes;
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
  // The chord's Escape is down as the grab saw it, and its press was counted.
  bool held = false;
  // The server time of the press counted last. The grab and the raw events
  // may both see one press, on two connections in no fixed order; both
  // carry the press's time.
  std::optional<Time> counted;
  // The user's keyboards, beside the grab; none without XInput 2.1.
  std::unique_ptr<PhysicalKeys> physical;
  std::unique_ptr<boost::asio::posix::stream_descriptor> physicalEvents;
  std::set<unsigned> controls, alts, supers, escapes;

  Impl(AsioLoop& l, std::function<void()> press) : loop(l), onPress(std::move(press)) {}

  ~Impl() {
    for (auto* watched : {events.get(), physicalEvents.get()}) {
      if (!watched) continue;
      boost::system::error_code ignored;
      watched->cancel(ignored);
      // The descriptor belongs to Xlib.
      watched->release();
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
    if (!grabWhateverElseIsDown()) return false;
    controls = keycodesOf(display, {XK_Control_L, XK_Control_R});
    alts = keycodesOf(display, {XK_Alt_L, XK_Alt_R});
    supers = keycodesOf(display, {XK_Super_L, XK_Super_R});
    escapes = keycodesOf(display, {XK_Escape});
    physical = PhysicalKeys::open(name ? name->c_str() : nullptr);
    return true;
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
    arm(*events, [this] { drain(); });
    if (!physical) return;
    physicalEvents = std::make_unique<boost::asio::posix::stream_descriptor>(loop.context(), physical->descriptor());
    arm(*physicalEvents, [this] { physical->drain([this](PhysicalKeys::Change change) { onPhysicalKey(change); }); });
  }

  void arm(boost::asio::posix::stream_descriptor& watched, std::function<void()> read) {
    watched.async_wait(boost::asio::posix::descriptor_base::wait_read,
                       [this, &watched, read = std::move(read),
                        weak = std::weak_ptr<bool>(alive)](const boost::system::error_code& error) mutable {
                         if (weak.expired() || error) return;
                         loop.runTurn(read);
                         if (!weak.expired()) arm(watched, std::move(read));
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
      count(event.xkey.time);
    }
  }

  // A key of the user's own keyboards; repeats were left out already.
  void onPhysicalKey(PhysicalKeys::Change change) {
    if (!change.down || !escapes.contains(change.keycode)) return;
    if (physical->anyDown(controls) && physical->anyDown(alts) && physical->anyDown(supers)) count(change.time);
  }

  void count(Time time) {
    if (counted == time) return;
    counted = time;
    onPress();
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
