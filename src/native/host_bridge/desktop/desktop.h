// The desktop facilities the host bridge needs, behind one interface: the
// window server's list, the accessibility view of windows, displays, window
// images, running applications and their icons, input posting, focus and
// raise, and the permission checks. The X11 implementation lives in x11/,
// a fake for tests in fake_desktop.h. Every call may block; the bridge calls
// them from its worker threads, never from the loop thread, except for the
// release of held input: posting (and cursorLocation) waits for no other
// call than a post under way, so the loop thread waits for one event at
// most.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/host_bridge/desktop/geometry.h"
#include "native/host_bridge/imaging/image.h"

namespace orvane::native {

enum class ActivationPolicy { regular, accessory, prohibited };

// The application that owns a window, as the window list reports it.
struct WindowOwner {
  std::int32_t processId = 0;
  std::string name;
  std::optional<std::string> bundleId;
};

// One entry of the window server's list, front to back.
struct DesktopWindow {
  std::uint32_t id = 0;
  // 0 for ordinary application windows; docks, desktops, menus and the like
  // sit on other layers.
  int layer = 0;
  std::optional<WindowOwner> owner;
  std::optional<std::string> title;
  Rect frame;
  bool onScreen = false;
};

// A window as the accessibility view shows it.
struct AccessibleWindow {
  std::uint32_t handle = 0;
  std::optional<std::int32_t> processId;
  std::optional<std::string> title;
  std::optional<Rect> frame;
  std::optional<bool> minimized;
};

// The accessibility view's list of one application's windows. status is 0
// when the list was read, else the reader's error code.
struct AccessibleWindowList {
  int status = 0;
  std::vector<AccessibleWindow> windows;
};

struct RunningApplication {
  std::int32_t processId = 0;
  // The desktop-file id of the application; for a program without an entry,
  // its unlistedApplicationId.
  std::optional<std::string> bundleId;
  std::optional<std::string> name;
  // Launch time, milliseconds since 1970.
  std::optional<std::int64_t> startedAtMs;
  std::optional<ActivationPolicy> activationPolicy;
  bool terminated = false;
  bool active = false;
  // The desktop entry the application was found through, when known.
  std::optional<std::string> entryPath;
};

struct DesktopDisplay {
  std::uint32_t id = 0;
  std::optional<std::string> name;
  Rect frame;
  double scaleFactor = 1.0;
  bool online = true;
};

// Mouse event kinds, numbered as the phone's host platform numbers them.
enum class MouseEventType : int {
  leftDown = 1,
  leftUp = 2,
  rightDown = 3,
  rightUp = 4,
  moved = 5,
  leftDragged = 6,
  rightDragged = 7,
  otherDown = 25,
  otherUp = 26,
  otherDragged = 27,
};

struct MouseEvent {
  MouseEventType type = MouseEventType::moved;
  int button = 0;
  Point location;
  // 1 on presses and releases (single clicks), 0 otherwise.
  int clickState = 0;
  friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// Pixel-unit wheel deltas; positive wheelY scrolls content up.
struct ScrollEvent {
  std::int32_t wheelY = 0;
  std::int32_t wheelX = 0;
  Point location;
  // The source the phone scrolls in.
  std::string sourceId;
  friend bool operator==(const ScrollEvent&, const ScrollEvent&) = default;
};

// Modifier flags of a key event. Command presses Control on this desktop,
// where the phone's shortcuts (copy, paste, ...) live.
enum ModifierFlag : std::uint32_t {
  kModifierShift = 0x20000,
  kModifierControl = 0x40000,
  kModifierOption = 0x80000,
  kModifierCommand = 0x100000,
  kModifierCapsLock = 0x10000,
};

struct KeyEvent {
  bool down = true;
  // An X keysym (the phone's key code mapped through the key table).
  std::uint32_t keysym = 0;
  // The modifier keys (keysyms) pressed just before the key goes down, or
  // released just after it goes up, in this order.
  std::vector<std::uint32_t> modifiers;
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

// A key given a keysym in a change of the keyboard map.
struct KeyAssignment {
  std::uint32_t key = 0;
  std::uint32_t keysym = 0;
  friend bool operator==(const KeyAssignment&, const KeyAssignment&) = default;
};

// One character of a typed text: the key that types it pressed and
// released at once. key is the desktop's own name for the key, chosen by
// keysForText.
struct TypedCharacter {
  std::uint32_t keysym = 0;
  std::uint32_t key = 0;
  // The keys given new keysyms, in one change of the keyboard map, just
  // before this character is typed (none: the map stays as it is).
  std::vector<KeyAssignment> remap;
  friend bool operator==(const TypedCharacter&, const TypedCharacter&) = default;
};

using InputEvent = std::variant<MouseEvent, ScrollEvent, KeyEvent, TypedCharacter>;

// What a post into a window came to (Desktop::postInto).
enum class WindowPost { posted, failed, covered };

// Runs the request that brings a window forward (or starts a program), so
// that the caller can check, in the same step, that it may still be made:
// the bridge holds its lock and checks its barrier around it. What the check
// throws passes through, and the request is then not made.
using RequestGate = std::function<void(const std::function<void()>& request)>;

class Desktop {
 public:
  virtual ~Desktop() = default;

  // Permissions: screen capture possible; input posting possible.
  virtual bool screenRecordingGranted() = 0;
  virtual bool accessibilityGranted() = 0;

  // The window server's list, front to back; nullopt when it cannot be read.
  virtual std::optional<std::vector<DesktopWindow>> windows() = 0;
  // One window alone; nullopt when it does not exist.
  virtual std::optional<DesktopWindow> window(std::uint32_t id) = 0;

  virtual AccessibleWindowList accessibleWindows(std::int32_t processId) = 0;
  // Re-reads one window's minimized state.
  virtual std::optional<bool> minimized(std::uint32_t handle) = 0;
  // Re-reads one window's frame.
  virtual std::optional<Rect> accessibleFrame(std::uint32_t handle) = 0;
  // The application's focused window.
  virtual std::optional<std::uint32_t> focusedWindow(std::int32_t processId) = 0;

  virtual std::vector<DesktopDisplay> displays() = 0;

  virtual std::vector<RunningApplication> runningApplications() = 0;
  virtual std::optional<RunningApplication> runningApplication(std::int32_t processId) = 0;

  // Asks, through the gate, for the application to become active; false
  // when it cannot be.
  virtual bool activateApplication(std::int32_t processId, const RequestGate& gate) = 0;
  // Asks, through the gate, for the window to become the focused, frontmost
  // window of its application and waits briefly for the window manager to
  // do so; false when it did not come forward in that time.
  virtual bool raiseWindow(std::uint32_t handle, const RequestGate& gate) = 0;
  // Restoring a window raises it, through the gate.
  virtual bool setMinimized(std::uint32_t handle, bool minimized, const RequestGate& gate) = 0;

  // The window's current contents, reduced by the smallest whole factor
  // that brings them within maxPixels and never held larger than that
  // reduction needs (see readReduced); nullopt when not capturable.
  virtual std::optional<Image> captureWindow(std::uint32_t id, std::int64_t maxPixels) = 0;
  // A running application's own icon (the one its windows carry), if any.
  virtual std::optional<Image> windowIcon(std::int32_t processId) = 0;

  // Posts one input event; false when it could not be created or posted.
  virtual bool post(const InputEvent& event) = 0;
  // Posts a press or a scroll at its point only when the top-level window
  // there, as the window server stacks them, is the window or one of its own
  // program's (its menus, pop-ups and dialogs); covered, with nothing posted,
  // when another program's window is there. The reading and the post are
  // one step: no window comes between them.
  virtual WindowPost postInto(const InputEvent& event, std::uint32_t window) = 0;
  virtual std::optional<Point> cursorLocation() = 0;
  // Whether the keyboard focus is in the window (on it or on a window
  // inside it). Waits for no other call than a post under way, like post:
  // the bridge asks it in the hold of its lock in which it posts.
  virtual bool keyboardFocusIn(std::uint32_t handle) = 0;
  // A key for every character (keysym) of a text, all chosen before the
  // first is typed, so that a text that cannot be typed whole is not typed
  // at all; nullopt when one of them has none. Every change of the keyboard
  // map makes each client of the desktop (the window manager among them)
  // read the map again: the keys a text lends keysyms to are gathered into
  // as few changes as there can be. The keyboard's own keys keep what they
  // type: the user's shortcuts and own changes of the map stay in force.
  virtual std::optional<std::vector<TypedCharacter>> keysForText(const std::vector<std::uint32_t>& keysyms) = 0;
  // Waits, for a bounded time, until the next character of a text may be
  // typed: a change of the keyboard map comes only once the window (the
  // shared one, when there is one) has read the characters typed with the
  // keys it changes, or has had time to, which also bounds the changes a
  // second. Called outside the bridge's state lock.
  virtual void settleTyping([[maybe_unused]] const TypedCharacter& next,
                            [[maybe_unused]] std::optional<std::uint32_t> window) {}
  // Waits, for a bounded time, until the window server has taken the
  // pointer moves and button releases posted so far, so that the next move
  // is not merged into a move still queued and the next press does not come
  // before a release still queued (X merges queued moves, and drops such a
  // release and press, while a grab holds the pointer frozen). Called
  // outside the bridge's state lock.
  virtual void settlePointer() {}

  // Calls onChange, from a thread of the desktop's own, whenever the
  // window manager's active window changes, until the desktop is destroyed.
  virtual void watchActiveWindow([[maybe_unused]] std::function<void()> onChange) {}

  // From holdWindowList() to releaseWindowList(), the calling thread's calls
  // may share one reading of the window list (with the windows' state, the
  // focused window and the owners' processes), so that one control message
  // works on one view of the desktop; activating, raising or minimizing a
  // window drops the shared reading. Other threads are not affected.
  virtual void holdWindowList() {}
  virtual void releaseWindowList() {}
};

// Holds the window list for the life of the scope.
class HeldWindowList {
 public:
  explicit HeldWindowList(Desktop& desktop) : desktop_(desktop) { desktop_.holdWindowList(); }
  ~HeldWindowList() { desktop_.releaseWindowList(); }
  HeldWindowList(const HeldWindowList&) = delete;
  HeldWindowList& operator=(const HeldWindowList&) = delete;

 private:
  Desktop& desktop_;
};

}  // namespace orvane::native
