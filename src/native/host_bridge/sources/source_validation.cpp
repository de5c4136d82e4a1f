/*
 * Decides whether a chosen source can still be used, and answers with a reason, the stage that
 * settled it and, on success, a new descriptor. Windows are read twice, first from the whole list
 * and then singly by number, and the owner is compared with the one in the arguments around both
 * reads, so a change in between is noticed. A window that starts off screen must also pair with an
 * accessibility window known not to be minimized. Findings collect in one Validation object and go
 * out with the diagnosis of whichever reply ends the request.
 */
#include "native/host_bridge/sources/source_validation.h"

#include <limits>

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/sources/source_listing.h"
#include "native/host_bridge/sources/source_resolver.h"

namespace orvane::native {
namespace {

const char* const kUnknownApp = "Unknown app";

// Carries the evidence of one request. A flag or counter must be set before the reply that should
// report it, because replying is what sends the diagnosis.
struct Validation {
  BridgeCore& core;
  std::optional<std::string> sourceId;
  SourceSelectionDiagnostics::Flags flags;
  SourceSelectionDiagnostics::Counters counters;

  Value reply(const std::string& reason, const std::string& stage) {
    core.diagnose("validation", sourceId, flags, counters, stage, reason);
    return Value(ValueMap{{"reason", Value(reason)}, {"validationStage", Value(stage)}});
  }

  Value available(ValueMap source) {
    core.diagnose("validation", sourceId, flags, counters, std::string("complete"), std::string("available"));
    return Value(ValueMap{{"reason", Value("available")},
                          {"validationStage", Value("complete")},
                          {"source", Value(std::move(source))}});
  }
};

// Later code reads entry.owner without testing it, so an entry must pass here first.
bool usableEntry(const DesktopWindow& entry) { return entry.owner.has_value() && isUsableFrame(entry.frame); }

Value validateDisplay(Validation& v, std::uint32_t number) {
  BridgeCore& core = v.core;
  auto displays = core.desktop.displays();
  const DesktopDisplay* display = nullptr;
  for (const auto& d : displays) {
    // The loop does not stop at a hit, so if an id occurred twice the last online display would
    // count.
    if (d.id == number && d.online) display = &d;
  }
  if (display == nullptr) return v.reply("closed", "display-bounds");
  // Written as a negated test so that a NaN size, which fails every comparison, is refused as
  // well.
  if (!(display->frame.width > 0 && display->frame.height > 0)) return v.reply("unknown", "display-bounds");
  core.state.ensureSystemAvailable();
  if (!core.desktop.screenRecordingGranted()) return v.reply("permissionDenied", "permission");
  return v.available(displaySourceDescriptor(core, *display, displays));
}

struct ExpectedOwner {
  std::int32_t processId;
  std::string bundleId;
  std::int64_t startedAt;
};

// Gives nothing if a key is missing, has the wrong type or holds an empty or non-positive value,
// so a partly given owner is never compared.
std::optional<ExpectedOwner> readExpectedOwner(const ValueMap& map) {
  auto pid = integerArgument(map.find("ownerProcessId"));
  const Value* bundle = map.find("ownerBundleId");
  auto started = integerArgument(map.find("ownerStartedAt"));
  if (!pid || !bundle || !bundle->isString() || bundle->asString().empty() || !started) return std::nullopt;
  auto pid32 = static_cast<std::int32_t>(*pid);
  if (pid32 < 1 || *started < 1) return std::nullopt;
  return ExpectedOwner{pid32, bundle->asString(), *started};
}

// The matched window's minimized state: known, and whether it is minimized.
struct MinimizedState {
  bool known = false;
  bool minimized = false;
};

// Asks the desktop again through the handle, because match->minimized dates from when the windows
// were listed. Without a match or an answer the state stays unknown, which callers must not take
// for "not minimized".
MinimizedState minimizedState(Desktop& desktop, const std::optional<AccessibilityWindow>& match) {
  MinimizedState state;
  if (!match) return state;
  if (auto value = desktop.minimized(match->handle)) {
    state.known = true;
    state.minimized = *value;
  }
  return state;
}

// The system can reuse a process id after an exit, so the bundle id and start time must agree too.
// An identity that cannot be read counts as different; callers that need to tell the two apart
// test for it first.
bool sameOwner(const std::optional<SourceOwnerIdentity>& identity, const ExpectedOwner& expected) {
  return identity && identity->processId == expected.processId && identity->bundleId == expected.bundleId &&
         identity->startedAt == expected.startedAt;
}

// Names the check behind a refusal, owner questions first. A window that went from on screen to
// off gives "visibility-transition", one off screen without a match gives "ax-window-match", and a
// matched one whose minimized state is unknown gives "ax-minimized".
std::string stageFor(const std::string& reason, bool ownerPresent, bool matched, bool minimizedKnown,
                     bool initialOnScreen, bool finalOnScreen) {
  if (reason == "identityChanged" || !ownerPresent) return "owner-identity";
  if (reason == "minimized") return "ax-minimized";
  if (!matched || (initialOnScreen && !finalOnScreen)) {
    return initialOnScreen && !finalOnScreen ? "visibility-transition" : "ax-window-match";
  }
  return minimizedKnown ? "unknown" : "ax-minimized";
}

ValueMap validatedWindowDescriptor(BridgeCore& core, const std::string& sourceId, const DesktopWindow& entry,
                                   const ExpectedOwner& expected, const std::vector<DesktopDisplay>& displays) {
  auto app = core.desktop.runningApplication(expected.processId);
  std::string appName = app && app->name && !app->name->empty() ? *app->name : kUnknownApp;
  std::optional<std::string> title = entry.title;
  // The limit applies to the joined text, so a title of 4096 bytes or more leaves no room for the
  // application name.
  std::string name = truncatedToUtf8Bytes(title ? *title + " \xE2\x80\x94 " + appName : appName, 4096);
  // Catches an untitled window whose application name is only blanks, which passes the empty test
  // above.
  if (trimmed(name).empty()) name = kUnknownApp;
  ValueMap map;
  map.append("id", Value(sourceId));
  map.append("kind", Value("window"));
  map.append("name", Value(name));
  map.append("frame", Value(frameMap(entry.frame)));
  map.append("geometryVersion", Value(static_cast<long long>(core.geometryVersion(sourceId, entry.frame))));
  map.append("scaleFactor", Value(backingScaleFactor(displays, entry.frame)));
  map.append("appName", Value(truncatedToUtf8Bytes(appName, 1024)));
  map.append("bundleId", Value(truncatedToUtf8Bytes(expected.bundleId, 512)));
  if (title) map.append("windowTitle", Value(truncatedToUtf8Bytes(*title, 3072)));
  map.append("ownerProcessId", Value(static_cast<long long>(expected.processId)));
  map.append("ownerStartedAt", Value(static_cast<long long>(expected.startedAt)));
  return map;
}

// The order of the checks decides which reason is reported when several apply: arguments,
// permission, first read, owner, accessibility, then the second read and a last look at everything
// that may have changed.
Value validateWindow(Validation& v, const std::string& sourceId, std::uint32_t number, const ValueMap& arguments) {
  BridgeCore& core = v.core;
  Desktop& desktop = core.desktop;
  auto expected = readExpectedOwner(arguments);
  if (!expected) return v.reply("unknown", "arguments");
  bool trusted = desktop.accessibilityGranted();
  // Set ahead of the return so that a denied request records it too.
  v.flags["axTrusted"] = trusted;
  if (!trusted) return v.reply("permissionDenied", "permission");

  auto list = desktop.windows();
  if (!list) return v.reply("unknown", "quartz-initial");
  std::vector<const DesktopWindow*> found;
  for (const auto& entry : *list) {
    if (entry.id == number) found.push_back(&entry);
  }
  v.counters["cgMatchCount"] = static_cast<std::int64_t>(found.size());
  if (found.empty()) return v.reply("closed", "quartz-initial");
  // With two entries under one number there is no telling which was chosen, so the answer is
  // "unknown" and not "closed".
  if (found.size() > 1 || !usableEntry(*found.front())) return v.reply("unknown", "quartz-initial");
  const DesktopWindow initial = *found.front();
  // The process id alone is not enough: a relaunch that got the same id still differs in its start
  // time and gives "identityChanged".
  if (initial.owner->processId != expected->processId ||
      !sameOwner(ownerIdentity(desktop, initial.owner->processId), *expected)) {
    return v.reply("identityChanged", "owner-identity");
  }
  v.flags["ownerMatched"] = true;
  v.flags["cgInitialOnScreenKey"] = true;
  v.flags["cgInitialOnScreen"] = initial.onScreen;
  bool initialOnScreen = initial.onScreen;

  // Stays empty for a window that is on screen at the first read. The final decision relies on
  // this: without a match, such a window passes only if it is still on screen at the second read.
  std::optional<AccessibilityWindow> match;
  if (!initialOnScreen) {
    std::vector<WindowIdentity> left;
    std::optional<std::size_t> position;
    for (const auto& entry : *list) {
      // Only the owner's usable windows compete for a match, and position counts among these, not
      // in the whole list.
      if (!entry.owner || entry.owner->processId != expected->processId || !isUsableFrame(entry.frame)) continue;
      if (entry.id == number && !position) position = left.size();
      left.push_back(WindowIdentity{entry.owner->processId, entry.title, entry.frame});
    }
    v.counters["quartzOwnerWindowCount"] = static_cast<std::int64_t>(left.size());
    auto accessible = accessibilityWindows(core, expected->processId, [&v](int status, int count) {
      v.counters["axReadStatus"] = status;
      v.counters["axWindowCount"] = count;
    });
    v.counters["axCandidateCount"] = static_cast<std::int64_t>(accessible.size());
    if (position) {
      std::vector<WindowIdentity> right;
      for (const auto& a : accessible) right.push_back(a.identity);
      if (auto index = mutualIdentityMatch(*position, left, right)) match = accessible[*index];
    }
    v.flags["axMatched"] = match.has_value();
    // Read again because the application may have quit or restarted while its accessibility
    // windows were being read.
    auto owner = ownerIdentity(desktop, expected->processId);
    MinimizedState minimized = minimizedState(desktop, match);
    v.flags["axMinimizedKnown"] = minimized.known;
    v.flags["axMinimized"] = minimized.minimized;
    std::string reason;
    if (!owner) {
      reason = "unknown";
    } else if (!sameOwner(owner, *expected)) {
      reason = "identityChanged";
    } else if (minimized.minimized) {
      reason = "minimized";
    } else if (!match || !minimized.known) {
      // A missing match and an unreadable state both end here; stageFor separates them. If no
      // branch applies, reason stays empty and checking goes on.
      reason = "unknown";
    }
    if (!reason.empty()) {
      // Both visibility arguments are false because this branch handles windows that began off
      // screen, so no transition can be reported.
      return v.reply(reason, stageFor(reason, owner.has_value(), match.has_value(), minimized.known, false, false));
    }
  }

  // From here on the second read counts. A window that vanished since the first one is "unknown",
  // whereas one missing from the start was "closed".
  auto final = desktop.window(number);
  if (!final || final->id != number || !usableEntry(*final)) return v.reply("unknown", "quartz-final");
  if (final->owner->processId != expected->processId ||
      !sameOwner(ownerIdentity(desktop, final->owner->processId), *expected)) {
    return v.reply("identityChanged", "owner-identity");
  }
  // The accessibility match was made with the first frame, so any movement, however small, undoes
  // it. A window that began on screen may move, and its new frame goes into the descriptor.
  if (!initialOnScreen && !(final->frame == initial.frame)) return v.reply("unknown", "offscreen-geometry");
  // The block state and both permissions may have changed since they were first checked.
  core.state.ensureSystemAvailable();
  if (!desktop.screenRecordingGranted() || !desktop.accessibilityGranted()) {
    return v.reply("permissionDenied", "permission");
  }
  auto owner = ownerIdentity(desktop, expected->processId);
  MinimizedState minimized = minimizedState(desktop, match);
  v.flags["cgFinalOnScreenKey"] = true;
  v.flags["cgFinalOnScreen"] = final->onScreen;
  bool finalOnScreen = final->onScreen;
  std::string reason;
  if (!owner) {
    reason = "unknown";
  } else if (!sameOwner(owner, *expected)) {
    reason = "identityChanged";
  } else if (minimized.minimized) {
    reason = "minimized";
  } else if (!match || (initialOnScreen && finalOnScreen)) {
    // No match means the window began on screen. On screen at both reads it is available without
    // any accessibility evidence; if it has left the screen, it may be minimized or hidden, so the
    // answer is "unknown".
    reason = initialOnScreen && finalOnScreen ? "available" : "unknown";
  } else {
    reason = minimized.known ? "available" : "unknown";
  }
  if (reason == "available") {
    // Runs only for an accepted window, whose live owner has just been found equal to the expected
    // one.
    core.state.recordWindowOwner(number, {expected->processId, expected->startedAt}, true);
    return v.available(validatedWindowDescriptor(core, sourceId, *final, *expected, desktop.displays()));
  }
  return v.reply(reason, stageFor(reason, owner.has_value(), match.has_value(), minimized.known,
                                  initialOnScreen, finalOnScreen));
}

}  // namespace

// The system state and the screen recording permission come before the arguments, so a malformed
// request gets "permissionDenied" while that permission is missing.
Value validateSourceSelection(BridgeCore& core, const Value& arguments) {
  core.state.ensureSystemAvailable();
  Validation v{core, std::nullopt, {}, {}};
  if (!core.desktop.screenRecordingGranted()) return v.reply("permissionDenied", "permission");
  const ValueMap* map = arguments.ifMap();
  const Value* id = map ? map->find("sourceId") : nullptr;
  if (!id || !id->isString()) return v.reply("unknown", "arguments");
  const std::string& sourceId = id->asString();
  auto number = sourceNumber(sourceId);
  if (!number || *number == 0) return v.reply("unknown", "arguments");
  // Replies before this point are diagnosed without an id, since none had been accepted yet.
  v.sourceId = sourceId;
  // Rebuilding the id from its number admits one spelling only: were "window:007" read as 7, the
  // rebuilt "window:7" would still differ from it.
  if (sourceId == displaySourceId(*number)) return validateDisplay(v, *number);
  if (sourceId == windowSourceId(*number)) return validateWindow(v, sourceId, *number, *map);
  return v.reply("unknown", "arguments");
}

}  // namespace orvane::native
