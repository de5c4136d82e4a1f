// Input posting of the X11 desktop layer: XTest on an X connection of its
// own. The bridge holds its state lock around each post, and a release on
// the loop thread waits for that lock; with a connection of its own a post
// never waits behind the window listings, images and focus changes of the
// desktop's connection. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "native/host_bridge/desktop/desktop.h"
#include "native/host_bridge/input/wheel_notches.h"

namespace orvane::native::x11 {

class KeymapGuard;
class X11Connection;
class WindowPing;

class X11Input {
 public:
  // Opens the display (nullptr: $DISPLAY) and, when it has spare codes,
  // starts the keymap guard; throws StateError when it cannot open the
  // display.
  explicit X11Input(const char* displayName);
  // Leaves the spare codes that still hold what they were lent typing
  // nothing again.
  ~X11Input();
  X11Input(const X11Input&) = delete;
  X11Input& operator=(const X11Input&) = delete;

  // Whether the server has XTest.
  bool available() const;
  bool post(const InputEvent& event);
  // Posts a press or a scroll only when the top-level window under its
  // point is the window or its program's (windowOfProgramAt), with the
  // server held for this connection alone from that reading to the post.
  WindowPost postInto(const InputEvent& event, unsigned long window);
  // The keys of a text: the keyboard's own, else spare codes (those that
  // type nothing at start), given the text's keysyms in as few changes of
  // the keyboard map as there can be: each change lends every spare code it
  // can. The keyboard's own keys are never changed, so the user's
  // shortcuts and own changes of the map stay as they are. A code a
  // character types with keeps its keysym until the next change, and each
  // change waits (settleTyping) until the window has had time to read the
  // characters typed before it.
  std::optional<std::vector<TypedCharacter>> keysForText(const std::vector<std::uint32_t>& keysyms);
  // Before a change of the map: the pause after the last key on a lent
  // code, and the answer of the window's program to a ping when it gives
  // one.
  void settleTyping(const TypedCharacter& next, std::optional<unsigned long> window);
  // Waits, for a bounded time, until the server has taken the moves and
  // releases posted so far (see movePendingAt_ and releasesPending_).
  void settlePointer();
  std::optional<Point> cursorLocation();
  // Asks the window manager to activate the window (and the server to
  // raise it); the bridge makes these requests in the hold of its lock in
  // which it checks its barrier, so they go on this connection, never
  // behind the desktop's slower calls.
  bool requestActivation(unsigned long window, bool raise);
  // Whether the keyboard focus is on the window or on one inside it.
  bool keyboardFocusIn(unsigned long window);

 private:
  // Which keysym each spare code lent types on the server now.
  using LentKeys = std::map<unsigned int, std::uint32_t>;

  // The keyboard's own key for keysym: the one that types it without a
  // modifier or, without spare codes to lend, the one that has it on
  // another level; 0 when there is none.
  unsigned int keyboardKey(std::uint32_t keysym);
  // The key code that types keysym: the keyboard's own, else a spare code
  // that types it already in mapping, else the next spare code not held
  // down, given the keysym in mapping. 0 when there is none.
  unsigned int keyFor(std::uint32_t keysym, LentKeys& mapping);
  bool isSpare(unsigned int code) const;
  // Of the assignments, those that change a spare code not held down.
  LentKeys changesOf(const std::vector<KeyAssignment>& assignments) const;
  // Gives spare codes their keysyms in one change of the XTest keyboard's
  // map, told to the keymap guard first; the request goes with the key
  // events that use them.
  bool lendKeys(const LentKeys& changes);

  // post() with the lock held.
  bool postHeld(const InputEvent& event);
  bool postMouse(const MouseEvent& event);
  bool postScroll(const ScrollEvent& event);
  bool postKey(const KeyEvent& event);
  bool postTyped(const TypedCharacter& character);
  std::optional<Point> queryPointer();
  // The point where the pointer ends up when moved to point: clamped to the
  // screen.
  Point onScreen(Point point);
  // Nobody reads this connection's events (keyboard mapping changes,
  // mostly): they are dropped so that the queue does not grow.
  void dropEvents();

  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<WindowPing> windowPing_;
  std::mutex mutex_;
  // The XKB device the spare codes are given keysyms on.
  int xtestKeyboard_ = 0;
  // Key codes without keysyms at start, lent to keysyms the keyboard lacks.
  std::vector<unsigned int> spareKeycodes_;
  LentKeys lentKeys_;
  std::size_t nextSpare_ = 0;
  // When a key on a lent code was last pressed.
  std::chrono::steady_clock::time_point lentTypedAt_;
  // Gives the spare codes back should this process end without the
  // destructor; none without spare codes.
  std::unique_ptr<KeymapGuard> guard_;
  // Key codes pressed on the phone's behalf and not yet released.
  std::set<unsigned int> heldKeycodes_;
  // The pointer's position as this connection last saw it; none when it
  // may have moved since.
  std::optional<Point> lastSeen_;
  // Where the server showed the pointer right after a move it had not taken
  // yet (a grab holds the pointer frozen); none once the move was taken.
  std::optional<Point> movePendingAt_;
  // The buttons released (pointer state bits) that the server may not have
  // taken yet. While a grab holds the pointer frozen, the server queues the
  // pointer's events but takes each on the XTest device at once: a release
  // it takes from the queue while that device holds the button down again
  // (the next click's press, posted meanwhile) is dropped, and so is that
  // press.
  unsigned int releasesPending_ = 0;
  // A wait for a pending move or release ran out; later posts do not wait
  // until a move is taken at once again.
  bool gaveUp_ = false;
  // What the phone scrolled short of a wheel click.
  WheelNotches wheel_;
};

}  // namespace orvane::native::x11
