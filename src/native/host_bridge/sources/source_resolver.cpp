/*
 * Looks up the live window or display behind a source id and pairs a window-list entry with an
 * accessibility window of the same process. Resolving a window checks the id first, then the block
 * state, and only then reads the window list and the owner's accessibility windows. For the
 * pairing, both sides are reduced to WindowIdentity vectors, and mutualIdentityMatch works with
 * positions in them, so their order must stay in step with the data they came from. The functions
 * here keep nothing between calls.
 */
#include "native/host_bridge/sources/source_resolver.h"

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"

namespace orvane::native {

// An empty result can mean no permission, a failed read or no usable window; the observer's status
// and count tell these apart.
std::vector<AccessibilityWindow> accessibilityWindows(BridgeCore& core, std::int32_t processId,
                                                      const AccessibilityObserver& observer) {
  // The observer is empty by default, and calling an empty std::function throws.
  auto notify = [&](int status, int count) {
    if (observer) observer(status, count);
  };
  if (!core.desktop.accessibilityGranted()) {
    notify(kAccessibilityDisabledStatus, 0);
    return {};
  }
  AccessibleWindowList list = core.desktop.accessibleWindows(processId);
  if (list.status != 0) {
    notify(list.status, 0);
    return {};
  }
  // Reports the count before filtering: three windows of which one has no frame give a count of 3
  // but two results.
  notify(0, static_cast<int>(list.windows.size()));
  std::vector<AccessibilityWindow> result;
  for (const auto& window : list.windows) {
    if (!window.processId || *window.processId != processId || !window.frame) continue;
    std::optional<std::string> title;
    if (window.title) {
      std::string t = trimmed(*window.title);
      if (!t.empty()) title = std::move(t);
    }
    result.push_back(AccessibilityWindow{window.handle, WindowIdentity{processId, title, *window.frame},
                                         window.minimized});
  }
  return result;
}

std::optional<AccessibilityWindow> matchAccessibilityWindow(const DesktopWindow& window,
                                                            const std::vector<DesktopWindow>& all,
                                                            const std::vector<AccessibilityWindow>& accessible) {
  std::vector<WindowIdentity> left;
  std::optional<std::size_t> position;
  for (const auto& candidate : all) {
    // Ownerless entries are left out, so the position counts in left and not in all. With an
    // ownerless entry ahead of window 7, window 7 is second in all but has position 0.
    if (!candidate.owner) continue;
    if (candidate.id == window.id && !position) position = left.size();
    left.push_back(WindowIdentity{candidate.owner->processId, candidate.title, candidate.frame});
  }
  // Reached when the window is not in the list or has no owner there.
  if (!position) return std::nullopt;
  std::vector<WindowIdentity> right;
  right.reserve(accessible.size());
  for (const auto& a : accessible) right.push_back(a.identity);
  auto match = mutualIdentityMatch(*position, left, right);
  if (!match) return std::nullopt;
  // The index is valid here because right holds one identity for each accessible window, in the
  // same order.
  return accessible[*match];
}

std::vector<DesktopWindow> queryWindows(BridgeCore& core) {
  auto windows = core.desktop.windows();
  // A failed read must not pass for an empty list, which would make an open window look gone.
  if (!windows) throw StateError("The window list could not be read.");
  return std::move(*windows);
}

WindowState resolveWindowSource(BridgeCore& core, const std::string& sourceId) {
  auto number = sourceNumber(sourceId);
  if (!number) throw BridgeError::invalidArguments("Invalid window source id");
  core.state.ensureSystemAvailable();
  // The list has to stay alive and unchanged below, because found points into it.
  auto all = queryWindows(core);
  const DesktopWindow* found = nullptr;
  for (const auto& window : all) {
    if (window.id == *number) {
      found = &window;
      break;
    }
  }
  if (found == nullptr || !found->owner) throw BridgeError::sourceUnavailable();
  SourceSelectionDiagnostics::Counters counts;
  auto accessible = accessibilityWindows(core, found->owner->processId, [&counts](int status, int count) {
    counts["axReadStatus"] = status;
    counts["axWindowCount"] = count;
  });
  counts["axCandidateCount"] = static_cast<std::int64_t>(accessible.size());
  auto match = matchAccessibilityWindow(*found, all, accessible);
  bool minimizedKnown = match && match->minimized.has_value();
  bool minimized = minimizedKnown && *match->minimized;
  // Recorded before the minimized check, so a refused window leaves its evidence too.
  core.diagnose("windowState", sourceId,
                {{"scOnScreen", found->onScreen},
                 {"axMatched", match.has_value()},
                 {"axMinimizedKnown", minimizedKnown},
                 {"axMinimized", minimized}},
                counts);
  // Only a window known to be minimized is refused; with no match or an unknown state it still
  // resolves.
  if (minimized) throw BridgeError::sourceUnavailable();
  return WindowState{*found, match};
}

DesktopDisplay resolveDisplaySource(BridgeCore& core, const std::string& sourceId) {
  auto number = sourceNumber(sourceId);
  if (!number) throw BridgeError::invalidArguments("Invalid display source id");
  core.state.ensureSystemAvailable();
  for (const auto& display : core.desktop.displays()) {
    if (display.id == *number && display.online) return display;
  }
  throw BridgeError::sourceUnavailable();
}

}  // namespace orvane::native
