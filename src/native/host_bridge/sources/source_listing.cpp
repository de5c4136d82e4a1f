/*
 * Builds the list of windows and displays that can be chosen as sources. listSourceDescriptors
 * reads the window list and the displays once, filters the windows, joins each with its
 * accessibility match and owner, and lets selectableWindowIds choose among them per process. Only
 * chosen windows are described, sorted and put ahead of the online displays. Selection needs the
 * candidates all at once, because an untitled window's chance depends on the other windows of its
 * process. The descriptors are plain maps, and sorting reads its keys back from them.
 */
#include "native/host_bridge/sources/source_listing.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/bridge/name_collation.h"

namespace orvane::native {
namespace {

constexpr double kMinWidth = 120;
constexpr double kMinHeight = 80;
const char* const kUnknownApp = "Unknown app";
const char* const kSeparator = " \xE2\x80\x94 ";

// The title is trimmed and compared without regard to case, so " software cursor " counts too; a
// missing title does not.
bool isSoftwareCursor(const std::optional<std::string>& title) {
  if (!title) return false;
  std::string t = trimmed(*title);
  return !t.empty() && compareLocalizedCaseInsensitive(t, "Software Cursor") == 0;
}

bool hasTitle(const SourceWindowCandidate& c) { return c.title && !trimmed(*c.title).empty(); }

struct ListingEntry {
  DesktopWindow window;
  SourceWindowCandidate candidate;
  std::optional<SourceOwnerIdentity> owner;
  // Kept apart from candidate.isMinimized, which is also empty when a match was found but its
  // minimized state is unknown.
  bool axMatched = false;
};

// The display holding the largest part of the frame (the first on a tie);
// null when there are no displays.
const DesktopDisplay* dominantDisplay(const std::vector<DesktopDisplay>& displays, const Rect& frame) {
  if (displays.empty()) return nullptr;
  const DesktopDisplay* best = &displays.front();
  double bestArea = intersectionArea(best->frame, frame);
  for (std::size_t i = 1; i < displays.size(); ++i) {
    double area = intersectionArea(displays[i].frame, frame);
    // Strictly larger, so the earlier display keeps a tie, and a frame that overlaps no display
    // ends up with the first one.
    if (area > bestArea) {
      best = &displays[i];
      bestArea = area;
    }
  }
  return best;
}

std::optional<std::string> dominantDisplayId(const std::vector<DesktopDisplay>& displays, const Rect& frame) {
  const DesktopDisplay* display = dominantDisplay(displays, frame);
  if (display == nullptr) return std::nullopt;
  return std::to_string(display->id);
}

// The result can refer to fallback itself, so fallback must outlive its use; sourceDescriptorOrder
// passes a static string for this.
const std::string& stringOr(const ValueMap& map, const char* key, const std::string& fallback) {
  const Value* v = map.find(key);
  return v && v->isString() ? v->asString() : fallback;
}

std::optional<ValueMap> windowSourceDescriptor(BridgeCore& core, const ListingEntry& entry,
                                               const std::set<std::uint32_t>& selectable,
                                               const std::vector<DesktopDisplay>& displays) {
  if (!entry.owner || selectable.count(entry.window.id) == 0) return std::nullopt;
  std::string id = windowSourceId(entry.window.id);
  // A frame that cannot be stamped drops only this window and leaves the rest of the list intact.
  auto version = core.geometry.of(id, entry.window.frame);
  if (!version) return std::nullopt;
  std::string appName = entry.window.owner ? trimmed(entry.window.owner->name) : "";
  if (appName.empty()) appName = kUnknownApp;
  std::optional<std::string> title;
  if (entry.candidate.title) {
    std::string t = trimmed(*entry.candidate.title);
    if (!t.empty()) title = std::move(t);
  }
  std::string name = title ? *title + kSeparator + appName : appName;
  ValueMap map;
  map.append("id", Value(id));
  map.append("kind", Value("window"));
  // The cut falls on the joined text, so a title of 5000 bytes leaves no room for the app name
  // here; the appName entry below still carries it.
  map.append("name", Value(truncatedToUtf8Bytes(name, 4096)));
  map.append("frame", Value(frameMap(entry.window.frame)));
  map.append("geometryVersion", Value(static_cast<long long>(*version)));
  map.append("scaleFactor", Value(backingScaleFactor(displays, entry.window.frame)));
  map.append("appName", Value(truncatedToUtf8Bytes(appName, 1024)));
  map.append("bundleId", Value(truncatedToUtf8Bytes(entry.owner->bundleId, 512)));
  if (title) map.append("windowTitle", Value(truncatedToUtf8Bytes(*title, 3072)));
  if (auto displayId = dominantDisplayId(displays, entry.window.frame)) {
    map.append("displayId", Value(truncatedToUtf8Bytes(*displayId, 512)));
  }
  map.append("ownerProcessId", Value(static_cast<long long>(entry.owner->processId)));
  map.append("ownerStartedAt", Value(static_cast<long long>(entry.owner->startedAt)));
  return map;
}

}  // namespace

ValueMap frameMap(const Rect& frame) {
  return ValueMap{{"left", Value(frame.x)},
                  {"top", Value(frame.y)},
                  {"width", Value(std::fabs(frame.width))},
                  {"height", Value(std::fabs(frame.height))}};
}

// Works in two passes. The first drops unsuitable candidates and groups the rest by process; the
// second takes all titled windows of a process or, when it has none, at most one untitled window.
// The grouped pointers refer into candidates, which must stay unchanged during the call.
std::set<std::uint32_t> selectableWindowIds(const std::vector<SourceWindowCandidate>& candidates) {
  std::map<std::int32_t, std::vector<const SourceWindowCandidate*>> byProcess;
  std::vector<std::int32_t> processOrder;
  for (const auto& c : candidates) {
    if (c.isMinimized == std::optional<bool>(true)) continue;
    if (!c.hasOwnerIdentity) continue;
    // This tests whether the state is known, not whether it is false. A window known not to be
    // minimized stays even when off screen; with an unknown state it must be on screen.
    if (!c.isMinimized && !c.isOnScreen) continue;
    if (c.bundleId == std::optional<std::string>("com.apple.talagent")) continue;
    if (isSoftwareCursor(c.title)) continue;
    if (byProcess.find(c.processId) == byProcess.end()) processOrder.push_back(c.processId);
    byProcess[c.processId].push_back(&c);
  }
  std::set<std::uint32_t> result;
  for (std::int32_t pid : processOrder) {
    const auto& group = byProcess[pid];
    bool anyTitled = false;
    for (const auto* c : group) {
      if (hasTitle(*c)) {
        result.insert(c->windowId);
        anyTitled = true;
      }
    }
    // One titled window is enough to drop the untitled ones of the same process.
    if (anyTitled) continue;
    const SourceWindowCandidate* best = nullptr;
    for (const auto* c : group) {
      if (c->activationPolicy != std::optional<ActivationPolicy>(ActivationPolicy::regular)) continue;
      if (best == nullptr) {
        best = c;
        continue;
      }
      // Being on screen outranks area, and area outranks the smaller id. Take window 5 off screen
      // with area 90000, then 9 and 8 on screen with 20000 each: 9 replaces 5, and 8 replaces 9 by
      // its lower id.
      if (c->isOnScreen != best->isOnScreen) {
        if (c->isOnScreen) best = c;
      } else if (c->area > best->area) {
        best = c;
      } else if (c->area == best->area && c->windowId < best->windowId) {
        best = c;
      }
    }
    if (best != nullptr) result.insert(best->windowId);
  }
  return result;
}

double backingScaleFactor(const std::vector<DesktopDisplay>& displays, const Rect& frame) {
  const DesktopDisplay* display = dominantDisplay(displays, frame);
  return display != nullptr && display->scaleFactor > 0 ? display->scaleFactor : 1.0;
}

std::string displayName(const std::vector<DesktopDisplay>& displays, std::uint32_t displayId) {
  for (const auto& display : displays) {
    if (display.id != displayId) continue;
    if (display.name) {
      std::string name = trimmed(*display.name);
      if (!name.empty()) return name;
    }
    // The id was found, so a blank name ends the search and falls back to text such as "Display
    // 3".
    break;
  }
  return "Display " + std::to_string(displayId);
}

ValueMap displaySourceDescriptor(BridgeCore& core, const DesktopDisplay& display,
                                 const std::vector<DesktopDisplay>& displays) {
  std::string id = displaySourceId(display.id);
  ValueMap map;
  map.append("id", Value(id));
  map.append("kind", Value("display"));
  map.append("name", Value(truncatedToUtf8Bytes(displayName(displays, display.id), 4096)));
  map.append("frame", Value(frameMap(display.frame)));
  map.append("geometryVersion", Value(static_cast<long long>(core.geometryVersion(id, display.frame))));
  map.append("scaleFactor", Value(backingScaleFactor(displays, display.frame)));
  map.append("displayId", Value(truncatedToUtf8Bytes(std::to_string(display.id), 512)));
  return map;
}

bool sourceDescriptorOrder(const ValueMap& a, const ValueMap& b) {
  static const std::string empty;
  int c = compareLocalizedCaseInsensitive(stringOr(a, "appName", empty), stringOr(b, "appName", empty));
  if (c != 0) return c < 0;
  c = compareLocalizedCaseInsensitive(stringOr(a, "windowTitle", empty), stringOr(b, "windowTitle", empty));
  if (c != 0) return c < 0;
  // Ids break the last tie by plain character order, so "window:10" comes before "window:9".
  return stringOr(a, "id", empty) < stringOr(b, "id", empty);
}

ValueList listSourceDescriptors(BridgeCore& core) {
  // Comes first so that a blocked system is refused before any window or application is queried.
  core.state.ensureSystemAvailable();
  auto all = queryWindows(core);
  auto displays = core.desktop.displays();
  std::map<std::int32_t, std::vector<AccessibilityWindow>> accessibleByProcess;
  std::vector<ListingEntry> entries;
  for (const auto& window : all) {
    if (window.layer != 0 || !window.owner) continue;
    std::int32_t pid = window.owner->processId;
    if (pid == core.ownProcessId) continue;
    // NaN compares false with every number, so without this a NaN width would pass the minimum
    // size test below.
    if (!std::isfinite(window.frame.width) || !std::isfinite(window.frame.height)) continue;
    if (window.frame.width < kMinWidth || window.frame.height < kMinHeight) continue;
    auto it = accessibleByProcess.find(pid);
    // Windows of one process share a single accessibility query; an empty answer is stored as well
    // and not asked for again.
    if (it == accessibleByProcess.end()) it = accessibleByProcess.emplace(pid, accessibilityWindows(core, pid)).first;
    auto match = matchAccessibilityWindow(window, all, it->second);
    ListingEntry entry;
    entry.window = window;
    entry.owner = ownerIdentity(core.desktop, pid);
    // Done before selection, so windows that do not reach the list are recorded too.
    if (entry.owner) core.state.recordWindowOwner(window.id, {pid, entry.owner->startedAt}, false);
    entry.axMatched = match.has_value();
    auto app = core.desktop.runningApplication(pid);
    SourceWindowCandidate& c = entry.candidate;
    c.windowId = window.id;
    c.processId = pid;
    c.bundleId = entry.owner ? std::optional<std::string>(entry.owner->bundleId) : window.owner->bundleId;
    c.activationPolicy = app ? app->activationPolicy : std::nullopt;
    c.title = window.title;
    c.isOnScreen = window.onScreen;
    c.area = window.frame.width * window.frame.height;
    c.isMinimized = match ? match->minimized : std::nullopt;
    c.hasOwnerIdentity = entry.owner.has_value();
    // Entries without an owner are kept although they cannot be selected, because
    // unanchoredWindowCount counts them.
    entries.push_back(std::move(entry));
  }
  std::vector<SourceWindowCandidate> candidates;
  for (const auto& e : entries) candidates.push_back(e.candidate);
  auto selectable = selectableWindowIds(candidates);

  struct Described {
    ValueMap map;
    // Points into entries, which must not grow or be reordered while windows is in use.
    const ListingEntry* entry;
  };
  std::vector<Described> windows;
  for (const auto& e : entries) {
    if (auto map = windowSourceDescriptor(core, e, selectable, displays)) windows.push_back({std::move(*map), &e});
  }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const Described& a, const Described& b) { return sourceDescriptorOrder(a.map, b.map); });
  // Runs after the sort and keeps its order within both groups: A off screen, B and C on screen
  // become B, C, A. Sorting last would mix the groups again.
  std::stable_partition(windows.begin(), windows.end(),
                        [](const Described& d) { return d.entry->candidate.isOnScreen; });

  SourceSelectionDiagnostics::Counters counts;
  counts["windowCount"] = static_cast<std::int64_t>(windows.size());
  std::int64_t unanchored = 0;
  std::int64_t onScreen = 0;
  for (const auto& e : entries) {
    if (!e.owner) ++unanchored;
    // Counts a selected window even if its frame got no version and so no descriptor, which means
    // this can exceed windowCount.
    if (selectable.count(e.window.id) != 0 && e.candidate.isOnScreen) ++onScreen;
  }
  counts["unanchoredWindowCount"] = unanchored;
  counts["onScreenWindowCount"] = onScreen;
  SourceSelectionDiagnostics::Flags flags;
  std::optional<std::string> firstId;
  if (!windows.empty()) {
    const ListingEntry& first = *windows.front().entry;
    firstId = windowSourceId(first.window.id);
    auto scBundle = first.window.owner ? first.window.owner->bundleId : std::nullopt;
    bool scPresent = scBundle && !scBundle->empty();
    std::optional<std::string> ownerBundle = first.owner ? std::optional(first.owner->bundleId) : std::nullopt;
    flags = {{"firstOnScreen", first.candidate.isOnScreen},
             {"firstMinimizedKnown", first.candidate.isMinimized.has_value()},
             {"firstMinimized", first.candidate.isMinimized == std::optional<bool>(true)},
             {"firstOwnerKnown", first.owner.has_value()},
             {"firstSCBundlePresent", scPresent},
             {"firstSCBundleMatchesOwner", scBundle == ownerBundle},
             {"firstAXMatched", first.axMatched}};
  }
  core.diagnose("catalog", firstId, flags, counts);

  ValueList reply;
  for (auto& d : windows) reply.push_back(Value(std::move(d.map)));
  for (const auto& display : displays) {
    // Offline displays are not offered, though they still take part in the scale and display
    // choices for windows.
    if (display.online) reply.push_back(Value(displaySourceDescriptor(core, display, displays)));
  }
  return reply;
}

}  // namespace orvane::native
