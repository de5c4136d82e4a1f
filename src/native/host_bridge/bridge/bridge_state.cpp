#include "native/host_bridge/bridge/bridge_state.h"

#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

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
  if (auto reason = topReasonLocked()) throw BridgeError::systemUnavailable(*reason);
  if (generation_ != generation) throw BridgeError::inputInterrupted();
}

void BridgeState::ensureInputAllowed(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  checkLocked(generation);
}

void BridgeState::noteButton(int button, bool down, Point location) {
  held_.lastPointerLocation = location;
  if (down) {
    held_.buttons.insert(button);
  } else {
    held_.buttons.erase(button);
  }
}

void BridgeState::notePointerLocation(Point location) { held_.lastPointerLocation = location; }

void BridgeState::noteKey(std::uint32_t keysym, bool down) {
  if (down) {
    held_.keysyms.insert(keysym);
  } else {
    held_.keysyms.erase(keysym);
  }
}

HeldInput BridgeState::takeHeldInput() {
  std::lock_guard lock(mutex_);
  ++generation_;
  HeldInput taken;
  taken.buttons = std::exchange(held_.buttons, {});
  taken.keysyms = std::exchange(held_.keysyms, {});
  taken.lastPointerLocation = held_.lastPointerLocation;
  return taken;
}

namespace {

// Windows come and go over a long run; past this many the oldest records
// go with the rest and are taken again on their next use.
constexpr std::size_t kMaxWindowOwners = 4096;

}  // namespace

void BridgeState::recordWindowOwner(std::uint32_t window, WindowOwnerStamp owner, bool replace) {
  std::lock_guard lock(mutex_);
  if (windowOwners_.size() >= kMaxWindowOwners && !windowOwners_.contains(window)) windowOwners_.clear();
  auto [it, inserted] = windowOwners_.try_emplace(window, owner);
  if (!inserted && replace) it->second = owner;
}

bool BridgeState::matchesWindowOwner(std::uint32_t window, WindowOwnerStamp owner) {
  std::lock_guard lock(mutex_);
  if (windowOwners_.size() >= kMaxWindowOwners && !windowOwners_.contains(window)) windowOwners_.clear();
  auto [it, inserted] = windowOwners_.try_emplace(window, owner);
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
