#include "native/host_bridge/input/input_injection.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text.h"
#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/input/key_map.h"
#include "native/host_bridge/input/window_focus.h"

namespace orvane::native {
namespace {

constexpr double kMaxScrollDelta = 10000;
constexpr std::size_t kMaxTextUnits = 4096;

const char* const kMissingArguments = "sourceId, type, geometryVersion and payload are required";

struct Message {
  std::string sourceId;
  std::string type;
  std::int64_t geometryVersion = 0;
  ValueMap payload;
};

Message readMessage(const Value& arguments) {
  const ValueMap* map = arguments.ifMap();
  const Value* sourceId = map ? map->find("sourceId") : nullptr;
  const Value* message = map ? map->find("message") : nullptr;
  if (!sourceId || !sourceId->isString() || !message || !message->isMap()) {
    throw BridgeError::invalidArguments(kMissingArguments);
  }
  const ValueMap& m = message->asMap();
  const Value* type = m.find("type");
  auto version = integerArgument(m.find("geometryVersion"));
  const Value* payload = m.find("payload");
  if (!type || !type->isString() || !version || !payload || !payload->isMap()) {
    throw BridgeError::invalidArguments(kMissingArguments);
  }
  return Message{sourceId->asString(), type->asString(), *version, payload->asMap()};
}

bool isWithinUnit(std::optional<double> v) { return v && *v >= 0 && *v <= 1; }

// A number (not a boolean) that is finite and within 0...1.
std::optional<double> normalizedCoordinate(const Value* value) {
  if (value == nullptr || value->isBool()) return std::nullopt;
  auto v = numberArgument(value);
  if (!v || !std::isfinite(*v) || *v < 0 || *v > 1) return std::nullopt;
  return v;
}

MouseEventType releaseType(int button) {
  return button == 1 ? MouseEventType::rightUp : button == 2 ? MouseEventType::otherUp : MouseEventType::leftUp;
}

MouseEventType mouseEventType(const std::string& type, int button, bool dragging) {
  if (type == "pointer.down") {
    return button == 1 ? MouseEventType::rightDown : button == 2 ? MouseEventType::otherDown : MouseEventType::leftDown;
  }
  if (type == "pointer.up") return releaseType(button);
  if (!dragging) return MouseEventType::moved;
  return button == 1   ? MouseEventType::rightDragged
         : button == 2 ? MouseEventType::otherDragged
                       : MouseEventType::leftDragged;
}

// Where the phone's input goes: the frame its coordinates map into and,
// for a window, the window whose keyboard focus its keys need and whose
// program alone may take its presses and scrolls.
struct Target {
  Rect frame;
  std::optional<std::uint32_t> window;
};

// What must still hold at the post for an event to land in the shared
// window.
struct Landing {
  // The keyboard focus is in this window (keys and text).
  std::optional<std::uint32_t> focus;
  // The top-level window under the event's point is this window or one of
  // its program's (presses and scrolls).
  std::optional<std::uint32_t> under;
};

// Posts the event that make builds (it may read the held state; none posts
// nothing) and runs the bookkeeping, all in one hold of the state lock. When
// the focus moved away from landing.focus (the user switched windows),
// nothing is posted, the phone's held input is let go and the input fails;
// when another program's window covers the point, nothing is posted and the
// input fails.
void postGuardedEvent(BridgeCore& core, std::uint64_t generation, const std::function<std::optional<InputEvent>()>& make,
                      const std::function<void()>& bookkeeping, const Landing& landing = {}) {
  if (!core.desktop.accessibilityGranted()) throw BridgeError::inputInterrupted();
  bool focusMoved = false;
  core.state.guarded(generation, [&] {
    if (landing.focus && !core.desktop.keyboardFocusIn(*landing.focus)) {
      focusMoved = true;
      return;
    }
    std::optional<InputEvent> event = make();
    if (!event) return;
    if (landing.under) {
      WindowPost post = core.desktop.postInto(*event, *landing.under);
      if (post == WindowPost::covered) throw BridgeError::sourceCovered();
      if (post == WindowPost::failed) throw BridgeError::eventCreationFailed();
    } else if (!core.desktop.post(*event)) {
      throw BridgeError::eventCreationFailed();
    }
    if (bookkeeping) bookkeeping();
  });
  if (focusMoved) {
    releaseInputHeldState(core);
    throw BridgeError::sourceUnavailable();
  }
}

void postGuarded(BridgeCore& core, std::uint64_t generation, const InputEvent& event,
                 const std::function<void()>& bookkeeping = {}, const Landing& landing = {}) {
  postGuardedEvent(core, generation, [&] { return std::optional<InputEvent>(event); }, bookkeeping, landing);
}

void injectPointerEvent(BridgeCore& core, const std::string& type, const ValueMap& payload,
                        std::uint64_t generation, const Target& target) {
  auto x = numberArgument(payload.find("x"));
  auto y = numberArgument(payload.find("y"));
  if (!isWithinUnit(x) || !isWithinUnit(y)) {
    throw BridgeError::invalidArguments("Pointer coordinates must be within 0...1");
  }
  auto button = integerArgument(payload.find("button")).value_or(0);
  if (static_cast<std::uint64_t>(button) > 2) throw BridgeError::invalidArguments("Pointer button must be 0, 1, or 2");
  const Value* draggingValue = payload.find("dragging");
  bool dragging = draggingValue != nullptr && draggingValue->isBool() && draggingValue->asBool();
  auto point = globalPointForNormalizedLocation(*x, *y, target.frame);
  if (!point) throw BridgeError::invalidArguments("Pointer coordinates require a valid source frame");
  int b = static_cast<int>(button);
  bool press = type == "pointer.down";
  bool release = type == "pointer.up";
  MouseEvent event{mouseEventType(type, b, dragging), b, *point, press || release ? 1 : 0};
  // A release lets go only of a button the phone holds: after a stop,
  // nothing, and the pointer stays where it is. A press goes only into the
  // shared window's program.
  postGuardedEvent(
      core, generation,
      [&]() -> std::optional<InputEvent> {
        if (release && !core.state.holdsButton(b)) return std::nullopt;
        return event;
      },
      [&] {
        if (press || release) {
          core.state.noteButton(b, press, *point, target.window);
        } else {
          core.state.notePointerLocation(*point);
        }
      },
      Landing{.focus = {}, .under = press ? target.window : std::nullopt});
  if (!press) core.desktop.settlePointer();
}

std::optional<Point> scrollLocation(const ValueMap& payload, const Rect& frame) {
  const Value* x = payload.find("x");
  const Value* y = payload.find("y");
  if (!x && !y) return globalPointForNormalizedLocation(0.5, 0.5, frame);
  if (!x || !y) return std::nullopt;
  auto nx = normalizedCoordinate(x);
  auto ny = normalizedCoordinate(y);
  if (!nx || !ny) return std::nullopt;
  return globalPointForNormalizedLocation(*nx, *ny, frame);
}

void injectScrollEvent(BridgeCore& core, const std::string& sourceId, const ValueMap& payload,
                       std::uint64_t generation, const Target& target) {
  auto dx = numberArgument(payload.find("deltaX"));
  auto dy = numberArgument(payload.find("deltaY"));
  auto valid = [](std::optional<double> d) { return d && std::isfinite(*d) && std::fabs(*d) <= kMaxScrollDelta; };
  if (!valid(dx) || !valid(dy)) {
    throw BridgeError::invalidArguments("Scroll deltas must be finite and within the supported range");
  }
  auto point = scrollLocation(payload, target.frame);
  if (!point) throw BridgeError::invalidArguments("Scroll coordinates must both be within 0...1");
  auto wheelX = roundedScrollDelta(*dx);
  auto wheelY = roundedScrollDelta(*dy);
  if (!wheelX || !wheelY || !std::isfinite(point->x) || !std::isfinite(point->y)) {
    throw BridgeError::eventCreationFailed();
  }
  postGuarded(core, generation, ScrollEvent{*wheelY, *wheelX, *point, sourceId}, {},
              Landing{.focus = {}, .under = target.window});
  core.desktop.settlePointer();
}

void injectKeyEvent(BridgeCore& core, const std::string& type, const ValueMap& payload, std::uint64_t generation,
                    std::optional<std::uint32_t> window) {
  auto keyCode = integerArgument(payload.find("keyCode"));
  if (!keyCode || static_cast<std::uint64_t>(*keyCode) >= 65536) {
    throw BridgeError::invalidArguments("keyCode must fit the macOS virtual-key range");
  }
  std::uint32_t flags = modifierFlags(integerArgument(payload.find("modifiers")).value_or(0));
  auto keysym = keysymForKeyCode(static_cast<std::uint32_t>(*keyCode));
  if (!keysym || (type != "key.down" && type != "key.up")) throw BridgeError::eventCreationFailed();
  bool down = type == "key.down";
  // The flags are pressed as modifier keys with the key and go up with it,
  // whatever flags its release carries; they are held input as much as the
  // key is. A modifier key that is itself the key is pressed once.
  std::vector<std::uint32_t> needed;
  for (std::uint32_t modifier : modifierKeysyms(flags, *keysym)) {
    if (modifier != *keysym) needed.push_back(modifier);
  }
  // A release lets go only of a key the phone holds; a press goes only into
  // the shared window.
  postGuardedEvent(
      core, generation,
      [&]() -> std::optional<InputEvent> {
        if (!down && !core.state.holdsKey(*keysym)) return std::nullopt;
        return KeyEvent{down, *keysym,
                        down ? core.state.modifiersToPress(needed) : core.state.modifiersToRelease(*keysym)};
      },
      [&] { core.state.noteKey(*keysym, down, needed, window); },
      Landing{.focus = down ? window : std::nullopt, .under = {}});
}

void insertText(BridgeCore& core, const ValueMap& payload, std::uint64_t generation,
                std::optional<std::uint32_t> window) {
  const Value* text = payload.find("text");
  if (!text || !text->isString() || text->asString().empty()) throw BridgeError::invalidArguments("text is required");
  if (utf16Length(text->asString()) > kMaxTextUnits) {
    throw BridgeError::invalidArguments("text exceeds the supported size");
  }
  // Every character has its key before the first is typed: a text that
  // cannot be typed whole is not typed at all.
  auto keysyms = textKeysyms(text->asString());
  if (!keysyms) throw BridgeError::eventCreationFailed();
  auto keys = core.desktop.keysForText(*keysyms);
  if (!keys) throw BridgeError::eventCreationFailed();
  // One character per hold of the state lock, so that a release waits for
  // one character at most and ends the text: the next one finds the
  // barrier moved. Each finds the focus still in the shared window, or
  // ends the text there.
  for (const TypedCharacter& key : *keys) {
    core.desktop.settleTyping(key, window);
    postGuarded(core, generation, key, {}, Landing{.focus = window, .under = {}});
  }
}

void dispatch(BridgeCore& core, const Message& message, std::uint64_t generation, const Target& target) {
  const std::string& type = message.type;
  if (type == "pointer.move" || type == "pointer.down" || type == "pointer.up") {
    injectPointerEvent(core, type, message.payload, generation, target);
  } else if (type == "pointer.scroll") {
    injectScrollEvent(core, message.sourceId, message.payload, generation, target);
  } else if (type == "key.down" || type == "key.up") {
    injectKeyEvent(core, type, message.payload, generation, target.window);
  } else if (type == "text.insert") {
    insertText(core, message.payload, generation, target.window);
  } else {
    throw BridgeError::invalidArguments("Unsupported control type " + type);
  }
}

// The window server reuses the ids of windows that went away: a window of
// another process (or a later launch under a reused pid) with the same id
// and frame is not the window the phone chose.
void ensureSameWindowOwner(BridgeCore& core, const DesktopWindow& window) {
  auto app = window.owner ? core.desktop.runningApplication(window.owner->processId) : std::nullopt;
  if (!app || !app->startedAtMs) throw BridgeError::sourceUnavailable();
  if (!core.state.matchesWindowOwner(window.id, WindowOwnerStamp{app->processId, *app->startedAtMs})) {
    throw BridgeError::sourceUnavailable();
  }
}

bool bringsWindowForward(const std::string& type) {
  return type == "pointer.down" || type == "pointer.scroll" || type == "key.down" || type == "text.insert";
}

// An up lets go of what the phone holds (if anything), whatever window has
// the focus: refused, it would leave the button or key down in the user's
// desktop.
bool releasesHeldInput(const std::string& type) { return type == "pointer.up" || type == "key.up"; }

}  // namespace

std::optional<Point> globalPointForNormalizedLocation(double x, double y, const Rect& frame) {
  if (!isUsableFrame(frame) || !std::isfinite(x) || !std::isfinite(y) || x < 0 || x > 1 || y < 0 || y > 1) {
    return std::nullopt;
  }
  double px = std::min(frame.maxX() - std::min(frame.width * 0.5, 1.0), frame.x + x * frame.width);
  double py = std::min(frame.maxY() - std::min(frame.height * 0.5, 1.0), frame.y + y * frame.height);
  return Point{px, py};
}

std::optional<std::int32_t> roundedScrollDelta(double delta) {
  if (!std::isfinite(delta) || std::fabs(delta) > kMaxScrollDelta) return std::nullopt;
  double r = std::round(delta);
  r = std::clamp(r, static_cast<double>(std::numeric_limits<std::int32_t>::min()),
                 static_cast<double>(std::numeric_limits<std::int32_t>::max()));
  return static_cast<std::int32_t>(r);
}

std::uint32_t modifierFlags(std::int64_t modifiers) {
  std::uint32_t flags = 0;
  if (modifiers & 1) flags |= kModifierShift;
  if (modifiers & 2) flags |= kModifierControl;
  if (modifiers & 4) flags |= kModifierOption;
  if (modifiers & 8) flags |= kModifierCommand;
  if (modifiers & 16) flags |= kModifierCapsLock;
  return flags;
}

void injectControl(BridgeCore& core, const Value& arguments, std::uint64_t generation) {
  if (!core.desktop.accessibilityGranted()) throw BridgeError::inputInterrupted();
  // One message, one reading of the window list (until the message itself
  // brings a window forward).
  HeldWindowList held(core.desktop);
  Message message = readMessage(arguments);
  Target target;
  if (message.sourceId.rfind(kWindowPrefix, 0) == 0) {
    WindowState state = resolveWindowSource(core, message.sourceId);
    ensureSameWindowOwner(core, state.window);
    auto current = core.geometryVersion(message.sourceId, state.window.frame);
    if (current != message.geometryVersion) throw BridgeError::geometryChanged(current);
    if (bringsWindowForward(message.type)) {
      state = focusWindowForInput(core, state, message.sourceId, message.geometryVersion, generation);
    } else if (!releasesHeldInput(message.type)) {
      if (!state.accessibility) throw BridgeError::sourceUnavailable();
      ensureWindowReadyForInput(core, *state.accessibility);
    }
    target.frame = state.window.frame;
    if (state.accessibility) target.window = state.accessibility->handle;
  } else if (message.sourceId.rfind(kDisplayPrefix, 0) == 0) {
    DesktopDisplay display = resolveDisplaySource(core, message.sourceId);
    auto current = core.geometryVersion(message.sourceId, display.frame);
    if (current != message.geometryVersion) throw BridgeError::geometryChanged(current);
    target.frame = display.frame;
  } else {
    throw BridgeError::invalidArguments("Unknown source id");
  }
  dispatch(core, message, generation, target);
}

void releaseInputHeldState(BridgeCore& core) {
  HeldInput held = core.state.takeHeldInput();
  if (held.buttons.empty() && held.keysyms.empty()) return;
  Point location = held.lastPointerLocation ? *held.lastPointerLocation
                                            : core.desktop.cursorLocation().value_or(Point{0, 0});
  for (int button : held.buttons) {
    core.desktop.post(MouseEvent{releaseType(button), button, location, 0});
  }
  // Keys first, then the modifiers they were pressed with.
  const auto modifiers = modifierKeysyms(kModifierShift | kModifierControl | kModifierOption);
  auto isModifier = [&](std::uint32_t keysym) {
    return std::find(modifiers.begin(), modifiers.end(), keysym) != modifiers.end();
  };
  for (std::uint32_t keysym : held.keysyms) {
    if (!isModifier(keysym)) core.desktop.post(KeyEvent{false, keysym, {}});
  }
  for (std::uint32_t keysym : held.keysyms) {
    if (isModifier(keysym)) core.desktop.post(KeyEvent{false, keysym, {}});
  }
}

}  // namespace orvane::native
