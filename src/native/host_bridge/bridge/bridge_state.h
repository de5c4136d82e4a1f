// The bridge's shared state under its one lock: the active block reasons,
// the remote input barrier and the input the phone holds pressed. Every
// method is thread-safe; the lock is held only for these short steps.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "native/host_bridge/bridge/ticket_lock.h"
#include "native/host_bridge/desktop/geometry.h"
#include "native/host_bridge/desktop/system_state_source.h"

namespace orvane::native {

// Block reasons, most urgent first.
inline constexpr std::array<std::string_view, 6> kBlockReasonPriority = {
    "power-off", "device-sleep", "screen-locked", "session-inactive", "screens-sleep", kSystemStateUnknown};

// What the phone still holds pressed, taken out by a release.
struct HeldInput {
  std::set<int> buttons;
  // Every key down on the phone's behalf: its keys and the modifier keys
  // pressed with them.
  std::set<std::uint32_t> keysyms;
  std::optional<Point> lastPointerLocation;
};

// The process that owns a window and when it started: what tells a window
// from a later one that the window server gave the same id.
struct WindowOwnerStamp {
  std::int32_t processId = 0;
  std::int64_t startedAtMs = 0;
  friend bool operator==(const WindowOwnerStamp&, const WindowOwnerStamp&) = default;
};

class BridgeState {
 public:
  // The most urgent active reason, if any.
  std::optional<std::string> topReason() const;
  // Throws systemUnavailable with the top reason.
  void ensureSystemAvailable() const;

  struct ReasonChange {
    bool topChanged = false;
  };
  // Inserts or removes a reason; reports whether the top reason changed.
  ReasonChange setBlockReason(const std::string& reason, bool active);

  // The barrier's generation, or systemUnavailable when a reason is active.
  std::uint64_t receiveInput() const;

  // Checks the reasons and the barrier and, in the same hold of the lock,
  // runs post; throws systemUnavailable or inputInterrupted. The lock is
  // held for one event (or one pair) at a time: a release waits for that
  // alone.
  template <typename Fn>
  void guarded(std::uint64_t generation, Fn&& post);

  // Bookkeeping inside a guarded post (the lock is held). A button that
  // goes down in a shared window keeps the held input to it, as a key does
  // (noteKey).
  void noteButton(int button, bool down, Point location, std::optional<std::uint32_t> window = std::nullopt);
  void notePointerLocation(Point location);
  // The modifier keys to press with a key going down: those it needs that
  // are not down already.
  std::vector<std::uint32_t> modifiersToPress(const std::vector<std::uint32_t>& needed) const;
  // The modifier keys to release with a key going up, whatever flags its
  // release carries: those pressed for it that no other held key needs,
  // in the reverse of the order they go down.
  std::vector<std::uint32_t> modifiersToRelease(std::uint32_t keysym) const;
  // A posted key: down, needing these modifiers, or up (which also lets go
  // of a modifier key that other keys needed). A key that goes down in a
  // shared window keeps the held input to it: keys held down repeat into
  // whatever window has the focus, and a button held down drags there.
  void noteKey(std::uint32_t keysym, bool down, const std::vector<std::uint32_t>& modifiers,
               std::optional<std::uint32_t> window = std::nullopt);
  // Whether the phone holds the key (as a key or as a key's modifier) or
  // the button down.
  bool holdsKey(std::uint32_t keysym) const { return keyDown(keysym); }
  bool holdsButton(int button) const { return heldButtons_.contains(button); }

  // The window the phone's held keys and buttons belong in, while it holds
  // any there.
  std::optional<std::uint32_t> heldInputWindow() const;

  // Raises the barrier and takes everything held.
  HeldInput takeHeldInput();

  // Checks the barrier and the reasons without posting.
  void ensureInputAllowed(std::uint64_t generation) const;

  std::uint64_t generation() const;

  // The owner a window source stands for: a validated selection sets it
  // (replace), a listing or the first input keeps the one already there.
  void recordWindowOwner(std::uint32_t window, WindowOwnerStamp owner, bool replace);
  // Whether owner is the one the window stands for; records it when the
  // window has none yet.
  bool matchesWindowOwner(std::uint32_t window, WindowOwnerStamp owner);

  // The availability map {"available": true} or {"available": false, "reason"}.
  static Value availabilityMap(const std::optional<std::string>& reason);

 private:
  std::optional<std::string> topReasonLocked() const;
  void checkLocked(std::uint64_t generation) const;
  // Whether a key is down for the phone, ignoring what one held key needs.
  bool keyDown(std::uint32_t keysym, std::optional<std::uint32_t> ignoring = std::nullopt) const;
  // Notes the window of a press, and forgets it once nothing is held.
  void noteHeldInputWindow(bool down, std::optional<std::uint32_t> window);

  mutable TicketLock mutex_;
  std::set<std::string> blockedReasons_;
  std::uint64_t generation_ = 0;
  std::set<int> heldButtons_;
  std::optional<Point> lastPointerLocation_;
  // The keys the phone holds down, each with the modifier keys it needs.
  std::map<std::uint32_t, std::set<std::uint32_t>> heldKeys_;
  std::optional<std::uint32_t> heldInputWindow_;
  std::map<std::uint32_t, WindowOwnerStamp> windowOwners_;
};

template <typename Fn>
void BridgeState::guarded(std::uint64_t generation, Fn&& post) {
  std::lock_guard lock(mutex_);
  checkLocked(generation);
  post();
}

}  // namespace orvane::native
