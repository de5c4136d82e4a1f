#include "host/dispatch/control_waiting_releases.h"

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

namespace orvane::host {
namespace {

using protocol::ControlMessage;

// The fields a release's injection reads; nothing else is kept, so that what
// waits stays small whatever else the phone put in.
constexpr std::string_view kReleaseFields[] = {"keyCode", "modifiers", "x", "y", "button", "dragging"};

ControlMessage releaseOnly(const ControlMessage& message) {
  ValueMap payload;
  for (std::string_view field : kReleaseFields) {
    if (const Value* value = message.payload().find(field)) payload.set(std::string(field), *value);
  }
  return ControlMessage(message.sequence(), message.geometryVersion(), message.type(), std::move(payload));
}

// Whether carrying out one would be carrying out the other, the sequence
// aside.
bool alike(const ControlMessage& kept, const ControlMessage& release) {
  if (kept.type() != release.type() || kept.geometryVersion() != release.geometryVersion()) return false;
  for (std::string_view field : kReleaseFields) {
    const Value* a = kept.payload().find(field);
    const Value* b = release.payload().find(field);
    if (a == nullptr || b == nullptr ? a != b : !(*a == *b)) return false;
  }
  return true;
}

}  // namespace

void WaitingReleases::add(std::uint32_t target, const ControlMessage& release) {
  std::list<Run>& runs = runs_[target];
  if (!runs.empty()) {
    // The last run of a target always keeps its release.
    Run& last = runs.back();
    if (alike(*last.release, release)) {
      ++last.count;
      return;
    }
    if (earlier_ < kMaximumEarlierReleases) {
      ++earlier_;
    } else {
      // Given up, and one run with the given-up run before it.
      last.release.reset();
      if (runs.size() > 1 && !std::prev(runs.end(), 2)->release) {
        std::prev(runs.end(), 2)->count += last.count;
        runs.pop_back();
      }
    }
  }
  runs.push_back(Run{releaseOnly(release)});
}

std::optional<ControlMessage> WaitingReleases::take(std::uint32_t target, std::int64_t sequence) {
  const auto waiting = runs_.find(target);
  std::list<Run>& runs = waiting->second;
  Run& first = runs.front();
  std::optional<ControlMessage> release;
  if (first.release) {
    release.emplace(sequence, first.release->geometryVersion(), first.release->type(), first.release->payload());
  }
  if (--first.count == 0) {
    if (first.release && runs.size() > 1) --earlier_;
    runs.pop_front();
    if (runs.empty()) runs_.erase(waiting);
  }
  return release;
}

void WaitingReleases::clear() {
  runs_.clear();
  earlier_ = 0;
}

}  // namespace orvane::host
