#include "native/host_bridge/x11/x11_input.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "native/host_bridge/input/key_map.h"
#include "native/host_bridge/x11/keymap_guard.h"
#include "native/host_bridge/x11/lent_keys.h"
#include "native/host_bridge/x11/window_ping.h"
#include "native/host_bridge/x11/window_under_point.h"
#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::x11 {
namespace {

// Every change of the keyboard map has each client read the map again, and
// a window manager grab its key bindings anew: tens of milliseconds, and
// more than a hundred on a machine short of processor time. A change waits
// this long after the last key pressed on a lent code, which leaves the
// window manager at most seven of them a second and the window ample time
// to read the characters typed with a code before it changes.
constexpr auto kRemapPause = std::chrono::milliseconds(150);
// How long a move waits for a frozen pointer to be let go (a window
// manager replays a click it grabbed within milliseconds), and how often
// it looks.
constexpr auto kSettleWait = std::chrono::seconds(1);
constexpr auto kSettlePoll = std::chrono::milliseconds(2);
// How far above the focused window the shared one may be.
constexpr int kFocusDepth = 8;

std::uint8_t xButton(int button) { return button == 1 ? 3 : button == 2 ? 2 : 1; }

// The keyboard device XTest's key events come from, beside the user's own
// keyboards on the same master; the core keyboard when there is none.
int xtestKeyboard(Display* d) {
  int id = XkbUseCoreKbd;
  int opcode = 0;
  int event = 0;
  int error = 0;
  if (!XQueryExtension(d, "XInputExtension", &opcode, &event, &error)) return id;
  int count = 0;
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &count);
  for (int i = 0; i < count; ++i) {
    if (info[i].use == XISlaveKeyboard && std::string_view(info[i].name).find("XTEST") != std::string_view::npos) {
      id = info[i].deviceid;
      break;
    }
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  return id;
}

// The pointer state bit of an X button; the core protocol has them for
// buttons 1 to 5 only.
unsigned int stateBit(unsigned int button) { return button >= 1 && button <= 5 ? Button1Mask << (button - 1) : 0; }

// Clicks the wheel button of one axis notches times: up (or left) for
// positive notches, down (or right) for negative ones.
void clickWheel(X11Connection& connection, std::int64_t notches, std::uint8_t positive, std::uint8_t negative) {
  const std::uint8_t button = notches > 0 ? positive : negative;
  for (std::int64_t i = 0; i < std::abs(notches); ++i) {
    connection.fakeInput(ButtonPress, button);
    connection.fakeInput(ButtonRelease, button);
  }
}

// Holds the X server for one connection alone for its life: other clients'
// requests (a window mapped or raised) wait until it ends.
class ServerGrab {
 public:
  explicit ServerGrab(Display* display) : display_(display) { XGrabServer(display_); }
  ~ServerGrab() {
    XUngrabServer(display_);
    XFlush(display_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* display_;
};

}  // namespace

X11Input::X11Input(const char* displayName)
    : connection_(std::make_unique<X11Connection>(displayName)),
      windowPing_(std::make_unique<WindowPing>(displayName)) {
  Display* d = connection_->display();
  xtestKeyboard_ = xtestKeyboard(d);
  int minKeycode = 0;
  int maxKeycode = 0;
  XDisplayKeycodes(d, &minKeycode, &maxKeycode);
  int perKeycode = 0;
  KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perKeycode);
  if (map == nullptr) return;
  for (int code = maxKeycode; code >= minKeycode; --code) {
    bool empty = true;
    for (int i = 0; i < perKeycode; ++i) {
      if (map[(code - minKeycode) * perKeycode + i] != NoSymbol) empty = false;
    }
    if (empty) spareKeycodes_.push_back(static_cast<unsigned int>(code));
  }
  XFree(map);
  if (!spareKeycodes_.empty()) {
    guard_ = std::make_unique<KeymapGuard>(DisplayString(d), static_cast<unsigned int>(xtestKeyboard_));
  }
}

X11Input::~X11Input() {
  LentKeysyms lent;
  for (const auto& [code, keysym] : lentKeys_) lent[code] = {keysym};
  Display* d = connection_->display();
  giveBackLentKeys(d, static_cast<unsigned int>(xtestKeyboard_), lent);
  XSync(d, False);
}

bool X11Input::available() const { return connection_->hasXTest(); }

bool X11Input::isSpare(unsigned int code) const {
  return std::find(spareKeycodes_.begin(), spareKeycodes_.end(), code) != spareKeycodes_.end();
}

unsigned int X11Input::keyboardKey(std::uint32_t keysym) {
  Display* d = connection_->display();
  // Spare codes are known by what this connection gave them, not by the
  // keyboard map Xlib keeps, which may lag behind.
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code == 0 || isSpare(code)) return 0;
  // Without spare codes, the key that has the keysym on another level is
  // the nearest there is.
  return XkbKeycodeToKeysym(d, code, 0, 0) == keysym || spareKeycodes_.empty() ? code : 0;
}

unsigned int X11Input::keyFor(std::uint32_t keysym, LentKeys& mapping) {
  if (unsigned int own = keyboardKey(keysym)) return own;
  if (spareKeycodes_.empty()) return 0;
  for (const auto& [spare, mapped] : mapping) {
    if (mapped == keysym) return spare;
  }
  // A spare code held down keeps its keysym until it is released: mapping
  // it anew would turn the held key into another one.
  for (std::size_t tried = 0; tried < spareKeycodes_.size(); ++tried) {
    unsigned int candidate = spareKeycodes_[nextSpare_++ % spareKeycodes_.size()];
    if (heldKeycodes_.contains(candidate)) continue;
    mapping[candidate] = keysym;
    return candidate;
  }
  return 0;
}

X11Input::LentKeys X11Input::changesOf(const std::vector<KeyAssignment>& assignments) const {
  LentKeys changes;
  for (const auto& [code, keysym] : assignments) {
    auto it = lentKeys_.find(code);
    if (isSpare(code) && !heldKeycodes_.contains(code) && (it == lentKeys_.end() || it->second != keysym)) {
      changes[code] = keysym;
    }
  }
  return changes;
}

bool X11Input::lendKeys(const LentKeys& changes) {
  if (changes.empty()) return true;
  // The guard hears of the change before it is made: should this process
  // end in between, it gives back what the code holds either way.
  std::vector<LentKey> told;
  told.reserve(changes.size());
  for (const auto& [code, keysym] : changes) told.push_back(LentKey{code, keysym});
  if (guard_) guard_->lend(told);
  const bool ok = lendKeysyms(connection_->display(), static_cast<unsigned int>(xtestKeyboard_), changes);
  if (ok) {
    for (const auto& [code, keysym] : changes) lentKeys_[code] = keysym;
  }
  return ok;
}

std::optional<Point> X11Input::queryPointer() {
  const auto pointer = connection_->queryPointer(connection_->root());
  if (!pointer) return std::nullopt;
  return Point{static_cast<double>(pointer->rootX), static_cast<double>(pointer->rootY)};
}

std::optional<Point> X11Input::cursorLocation() {
  std::lock_guard lock(mutex_);
  lastSeen_ = queryPointer();
  return lastSeen_;
}

bool X11Input::postMouse(const MouseEvent& event) {
  int x = static_cast<int>(std::lround(event.location.x));
  int y = static_cast<int>(std::lround(event.location.y));
  bool press = event.type == MouseEventType::leftDown || event.type == MouseEventType::rightDown ||
               event.type == MouseEventType::otherDown;
  bool release = event.type == MouseEventType::leftUp || event.type == MouseEventType::rightUp ||
                 event.type == MouseEventType::otherUp;
  if (press || release) {
    lastSeen_.reset();
    if (release) releasesPending_ |= stateBit(xButton(event.button));
    return connection_->synced([&] {
      connection_->fakeInput(MotionNotify, 0, x, y);
      connection_->fakeInput(press ? ButtonPress : ButtonRelease, xButton(event.button));
    });
  }
  // The pointer's position in the same round trip says whether the server
  // took the move. While a grab holds the pointer frozen (a window
  // manager's click-to-focus grab until it replays the click) the server
  // queues the move instead, and merges it into the next move queued: the
  // pointer then stays where it was, and settlePointer waits for the move
  // to be taken before the next one is posted.
  if (!lastSeen_) lastSeen_ = queryPointer();
  const std::optional<Point> before = lastSeen_;
  std::optional<Point> seen;
  bool ok = connection_->checked([&] {
    connection_->fakeInput(MotionNotify, 0, x, y);
    seen = queryPointer();
  });
  lastSeen_ = seen;
  const Point target{static_cast<double>(x), static_cast<double>(y)};
  // A target off the screen leaves the pointer at the edge, which may be
  // where it was.
  if (seen && before && *seen == *before && *seen != target && *seen != onScreen(target)) {
    movePendingAt_ = seen;
  } else {
    movePendingAt_.reset();
    gaveUp_ = false;
  }
  return ok;
}

Point X11Input::onScreen(Point point) {
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(connection_->display(), connection_->root(), &root, &x, &y, &width, &height, &border, &depth) ||
      width == 0 || height == 0) {
    return point;
  }
  return Point{std::clamp(point.x, 0.0, width - 1.0), std::clamp(point.y, 0.0, height - 1.0)};
}

void X11Input::settlePointer() {
  const auto deadline = std::chrono::steady_clock::now() + kSettleWait;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (gaveUp_) releasesPending_ = 0;
      if ((!movePendingAt_ && releasesPending_ == 0) || gaveUp_) return;
      const auto pointer = connection_->queryPointer(connection_->root());
      lastSeen_ = pointer ? std::optional(Point{static_cast<double>(pointer->rootX),
                                                static_cast<double>(pointer->rootY)})
                          : std::nullopt;
      // Once the server takes the queued move, the pointer leaves the place
      // it was frozen at; once it takes a release, the button is up.
      if (!lastSeen_ || lastSeen_ != movePendingAt_) movePendingAt_.reset();
      if (!pointer || (pointer->mask & releasesPending_) == 0) releasesPending_ = 0;
      if (!movePendingAt_ && releasesPending_ == 0) return;
      if (std::chrono::steady_clock::now() >= deadline) {
        gaveUp_ = true;
        return;
      }
    }
    std::this_thread::sleep_for(kSettlePoll);
  }
}

bool X11Input::postScroll(const ScrollEvent& event) {
  int x = static_cast<int>(std::lround(event.location.x));
  int y = static_cast<int>(std::lround(event.location.y));
  const auto notches = wheel_.scroll(event.sourceId, event.wheelY, event.wheelX);
  lastSeen_.reset();
  if (notches.vertical != 0) releasesPending_ |= stateBit(notches.vertical > 0 ? 4 : 5);
  // Positive deltas scroll the content up (wheel up) and to the left.
  return connection_->synced([&] {
    connection_->fakeInput(MotionNotify, 0, x, y);
    clickWheel(*connection_, notches.vertical, 4, 5);
    clickWheel(*connection_, notches.horizontal, 6, 7);
  });
}

bool X11Input::postKey(const KeyEvent& event) {
  LentKeys mapping = lentKeys_;
  unsigned int code = keyFor(event.keysym, mapping);
  if (code == 0) return false;
  std::vector<unsigned int> modifiers;
  for (std::uint32_t keysym : event.modifiers) {
    if (unsigned int m = keyFor(keysym, mapping)) modifiers.push_back(m);
  }
  bool ok = connection_->synced([&] {
    lendKeys(changesOf({KeyAssignment{code, event.keysym}}));
    if (event.down) {
      for (unsigned int m : modifiers) connection_->fakeInput(KeyPress, static_cast<std::uint8_t>(m));
      connection_->fakeInput(KeyPress, static_cast<std::uint8_t>(code));
    } else {
      connection_->fakeInput(KeyRelease, static_cast<std::uint8_t>(code));
      for (unsigned int m : modifiers) connection_->fakeInput(KeyRelease, static_cast<std::uint8_t>(m));
    }
  });
  auto note = [&](unsigned int key) {
    if (event.down) {
      heldKeycodes_.insert(key);
    } else {
      heldKeycodes_.erase(key);
    }
  };
  for (unsigned int m : modifiers) note(m);
  note(code);
  if (isSpare(code)) lentTypedAt_ = std::chrono::steady_clock::now();
  return ok;
}

std::optional<std::vector<TypedCharacter>> X11Input::keysForText(const std::vector<std::uint32_t>& keysyms) {
  std::lock_guard lock(mutex_);
  // A text never uses a held code: its press and release would let go of
  // the held key.
  std::vector<unsigned int> lendable;
  for (unsigned int code : spareKeycodes_) {
    if (!heldKeycodes_.contains(code)) lendable.push_back(code);
  }
  // The spare codes as the text will find them; the codes typed with since
  // the last change of the map, which keep their keysyms until the next;
  // and the character the next change goes with, once there is one.
  LentKeys mapping = lentKeys_;
  std::set<unsigned int> typedWith;
  std::optional<std::size_t> change;
  std::size_t turn = 0;
  auto unused = [&]() -> std::optional<unsigned int> {
    for (std::size_t tried = 0; tried < lendable.size(); ++tried) {
      unsigned int code = lendable[turn++ % lendable.size()];
      if (!typedWith.contains(code)) return code;
    }
    return std::nullopt;
  };
  std::vector<TypedCharacter> keys;
  keys.reserve(keysyms.size());
  for (std::uint32_t keysym : keysyms) {
    unsigned int code = keyboardKey(keysym);
    bool assigned = false;
    if (code == 0) {
      auto lent = std::find_if(lendable.begin(), lendable.end(), [&](unsigned int c) {
        auto it = mapping.find(c);
        return it != mapping.end() && it->second == keysym;
      });
      if (lent != lendable.end()) {
        code = *lent;
      } else {
        // A code not typed with since the last change joins the change;
        // when every code has been, the next change comes with this
        // character, and so does the text's first.
        std::optional<unsigned int> free = unused();
        if (!free) typedWith.clear();
        if (!free || !change) change = keys.size();
        if (!free) free = unused();
        if (!free) return std::nullopt;
        code = *free;
        mapping[code] = keysym;
        assigned = true;
      }
      typedWith.insert(code);
    }
    keys.push_back(TypedCharacter{keysym, code, {}});
    if (assigned) keys[*change].remap.push_back(KeyAssignment{code, keysym});
  }
  return keys;
}

void X11Input::settleTyping(const TypedCharacter& next, std::optional<unsigned long> window) {
  std::chrono::steady_clock::time_point until;
  {
    std::lock_guard lock(mutex_);
    if (changesOf(next.remap).empty()) return;
    until = lentTypedAt_ + kRemapPause;
  }
  // The pause is a guess at how soon the window reads its keys; a program
  // that answers pings confirms that it has read them (and looked them up
  // in the map they were typed with) before any of their codes changes.
  if (window) windowPing_->awaitReading(*window, until);
  std::this_thread::sleep_until(until);
}

bool X11Input::postTyped(const TypedCharacter& character) {
  unsigned int code = character.key;
  if (code == 0 || (isSpare(code) && heldKeycodes_.contains(code))) return false;
  // The code the character is typed with has its keysym, whatever changed
  // the map since the text was planned.
  std::vector<KeyAssignment> assignments = character.remap;
  assignments.push_back(KeyAssignment{code, character.keysym});
  bool ok = connection_->synced([&] {
    lendKeys(changesOf(assignments));
    connection_->fakeInput(KeyPress, static_cast<std::uint8_t>(code));
    connection_->fakeInput(KeyRelease, static_cast<std::uint8_t>(code));
  });
  if (isSpare(code)) lentTypedAt_ = std::chrono::steady_clock::now();
  return ok;
}

void X11Input::dropEvents() {
  Display* d = connection_->display();
  XEvent event;
  while (XEventsQueued(d, QueuedAlready) > 0) XNextEvent(d, &event);
}

bool X11Input::post(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  return postHeld(event);
}

WindowPost X11Input::postInto(const InputEvent& event, unsigned long window) {
  std::lock_guard lock(mutex_);
  std::optional<Point> at;
  if (const auto* mouse = std::get_if<MouseEvent>(&event)) at = mouse->location;
  if (const auto* scroll = std::get_if<ScrollEvent>(&event)) at = scroll->location;
  if (!at || !connection_->hasXTest()) return WindowPost::failed;
  ServerGrab grab(connection_->display());
  const int x = static_cast<int>(std::lround(at->x));
  const int y = static_cast<int>(std::lround(at->y));
  if (!windowOfProgramAt(*connection_, x, y, window)) return WindowPost::covered;
  return postHeld(event) ? WindowPost::posted : WindowPost::failed;
}

bool X11Input::postHeld(const InputEvent& event) {
  if (!connection_->hasXTest()) return false;
  if (!std::holds_alternative<ScrollEvent>(event)) wheel_.reset();
  bool ok = std::visit(
      [this](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MouseEvent>) {
          return postMouse(e);
        } else if constexpr (std::is_same_v<T, ScrollEvent>) {
          return postScroll(e);
        } else if constexpr (std::is_same_v<T, KeyEvent>) {
          return postKey(e);
        } else {
          return postTyped(e);
        }
      },
      event);
  dropEvents();
  return ok;
}

bool X11Input::requestActivation(unsigned long window, bool raise) {
  std::lock_guard lock(mutex_);
  // Source 2: a pager acting for the user, which window managers honour.
  connection_->sendRootMessage(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
  bool ok = !raise || connection_->synced([&] { XRaiseWindow(connection_->display(), window); });
  dropEvents();
  return ok;
}

bool X11Input::keyboardFocusIn(unsigned long window) {
  std::lock_guard lock(mutex_);
  Display* d = connection_->display();
  Window focus = 0;
  int revert = 0;
  if (!connection_->checked([&] { XGetInputFocus(d, &focus, &revert); })) return false;
  // Toolkits may give the focus to a window inside their top-level one; a
  // few levels up from there is the window.
  for (int level = 0; level < kFocusDepth && focus != None && focus != PointerRoot; ++level) {
    if (focus == window) return true;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!connection_->checked([&] { XQueryTree(d, focus, &root, &parent, &children, &count); })) return false;
    if (children != nullptr) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

}  // namespace orvane::native::x11
