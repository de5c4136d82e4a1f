/*
 * Holds what the bridge's threads must agree on: the active block reasons, a generation counter,
 * the input held down and the recorded window owners. Input takes a generation from receiveInput
 * and later passes it to guarded, which checks it and runs the post in one hold of the lock. The
 * post calls the note and modifier methods, which take no lock themselves. takeHeldInput raises
 * the generation, so input still carrying the older one is then refused with inputInterrupted.
 */
#include "native/host_bridge/bridge/bridge_state.h"

#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

// Walks the priority list instead of the set: with "screens-sleep" and "screen-locked" both active
// it returns "screen-locked". A reason absent from kBlockReasonPriority can be stored but never
// becomes the top one.
std::optional<std::string> BridgeState::topReasonLocked() const {
  for (auto reason : kBlockReasonPriority) {
    if (blockedReasons_.count(std::string(reason)) != 0) return std::string(reason);
  }
  return std::nullopt;
}

std::optional<std::string> BridgeState::topReason() const {
  std::lock_guard lock(mutex_);
  return topReasonLocked();
}

void BridgeState::ensureSystemAvailable() const {
  if (auto reason = topReason()) throw BridgeError::systemUnavailable(*reason);
}

BridgeState::ReasonChange BridgeState::setBlockReason(const std::string& reason, bool active) {
  std::lock_guard lock(mutex_);
  // Adding "screens-sleep" while "screen-locked" is active leaves the top as it was, so topChanged
  // stays false.
  auto before = topReasonLocked();
  if (active) {
    blockedReasons_.insert(reason);
  } else {
    blockedReasons_.erase(reason);
  }
  return ReasonChange{before != topReasonLocked()};
}

std::uint64_t BridgeState::receiveInput() const {
  std::lock_guard lock(mutex_);
  if (auto reason = topReasonLocked()) throw BridgeError::systemUnavailable(*reason);
  return generation_;
}

void BridgeState::checkLocked(std::uint64_t generation) const {
  // Reasons are checked first: when the system is blocked and the generation is also outdated, the
  // caller gets systemUnavailable.
  if (auto reason = topReasonLocked()) throw BridgeError::systemUnavailable(*reason);
  if (generation_ != generation) throw BridgeError::inputInterrupted();
}

void BridgeState::ensureInputAllowed(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  checkLocked(generation);
}

void BridgeState::noteButton(int button, bool down, Point location, std::optional<std::uint32_t> window) {
  lastPointerLocation_ = location;
  if (down) {
    heldButtons_.insert(button);
  } else {
    heldButtons_.erase(button);
  }
  noteHeldInputWindow(down, window);
}

void BridgeState::noteHeldInputWindow(bool down, std::optional<std::uint32_t> window) {
  if (down && window) heldInputWindow_ = window;
  // Relies on the caller having updated the held sets already; noteButton and noteKey therefore
  // call this last.
  if (heldKeys_.empty() && heldButtons_.empty()) heldInputWindow_.reset();
}

void BridgeState::notePointerLocation(Point location) { lastPointerLocation_ = location; }

bool BridgeState::keyDown(std::uint32_t keysym, std::optional<std::uint32_t> ignoring) const {
  for (const auto& [key, modifiers] : heldKeys_) {
    // Skips the whole entry, so neither the ignored key nor the modifiers recorded for it count as
    // down.
    if (key == ignoring) continue;
    if (key == keysym || modifiers.contains(keysym)) return true;
  }
  return false;
}

std::vector<std::uint32_t> BridgeState::modifiersToPress(const std::vector<std::uint32_t>& needed) const {
  std::vector<std::uint32_t> press;
  for (std::uint32_t modifier : needed) {
    if (!keyDown(modifier)) press.push_back(modifier);
  }
  return press;
}

// Call this before noteKey records the release, because that erases the entry read here. If two
// held keys both need Shift, releasing the first leaves Shift down and releasing the second
// returns it.
std::vector<std::uint32_t> BridgeState::modifiersToRelease(std::uint32_t keysym) const {
  auto it = heldKeys_.find(keysym);
  if (it == heldKeys_.end()) return {};
  std::vector<std::uint32_t> release;
  for (auto modifier = it->second.rbegin(); modifier != it->second.rend(); ++modifier) {
    if (!keyDown(*modifier, keysym)) release.push_back(*modifier);
  }
  return release;
}

void BridgeState::noteKey(std::uint32_t keysym, bool down, const std::vector<std::uint32_t>& modifiers,
                          std::optional<std::uint32_t> window) {
  if (down) {
    // Merges with what is recorded, so a repeated press adds modifiers and drops none.
    heldKeys_[keysym].insert(modifiers.begin(), modifiers.end());
  } else {
    heldKeys_.erase(keysym);
    // Without this, keyDown would still report the released key through the other keys that listed
    // it as a modifier.
    for (auto& [key, needed] : heldKeys_) needed.erase(keysym);
  }
  noteHeldInputWindow(down, window);
}

std::optional<std::uint32_t> BridgeState::heldInputWindow() const {
  std::lock_guard lock(mutex_);
  return heldInputWindow_;
}

HeldInput BridgeState::takeHeldInput() {
  std::lock_guard lock(mutex_);
  // Raised in the same hold that empties the sets: a guarded post either finished earlier, and its
  // input is in the result, or fails its check.
  ++generation_;
  HeldInput taken;
  taken.buttons = std::exchange(heldButtons_, {});
  heldInputWindow_.reset();
  for (const auto& [key, modifiers] : std::exchange(heldKeys_, {})) {
    taken.keysyms.insert(key);
    taken.keysyms.insert(modifiers.begin(), modifiers.end());
  }
  taken.lastPointerLocation = lastPointerLocation_;
  return taken;
}

namespace {

// Windows come and go over a long run; past this many the oldest records
// go with the rest and are taken again on their next use.
constexpr std::size_t kMaxWindowOwners = 4096;

}  // namespace

void BridgeState::recordWindowOwner(std::uint32_t window, WindowOwnerStamp owner, bool replace) {
  std::lock_guard lock(mutex_);
  // A window already on record never triggers the clearing, so only a new one arriving at 4096
  // entries does.
  if (windowOwners_.size() >= kMaxWindowOwners && !windowOwners_.contains(window)) windowOwners_.clear();
  auto [it, inserted] = windowOwners_.try_emplace(window, owner);
  if (!inserted && replace) it->second = owner;
}

bool BridgeState::matchesWindowOwner(std::uint32_t window, WindowOwnerStamp owner) {
  std::lock_guard lock(mutex_);
  if (windowOwners_.size() >= kMaxWindowOwners && !windowOwners_.contains(window)) windowOwners_.clear();
  auto [it, inserted] = windowOwners_.try_emplace(window, owner);
  // A mismatch leaves the stored owner in place.
  return inserted || it->second == owner;
}

std::uint64_t BridgeState::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

Value BridgeState::availabilityMap(const std::optional<std::string>& reason) {
  if (!reason) return Value(ValueMap{{"available", Value(true)}});
  return Value(ValueMap{{"available", Value(false)}, {"reason", Value(*reason)}});
}

}  // namespace orvane::native
