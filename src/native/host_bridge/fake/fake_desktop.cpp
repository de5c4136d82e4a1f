/*
 * Answers desktop calls from plain lists in memory that a test fills and may change between calls.
 * Window, application and focus state are linked only by ids: a window names its owner's process
 * id, and the focused window is kept per process id. Requests that change the desktop do their
 * work inside the gate they are given, while posted events go to a separate record, the one piece
 * of state behind a mutex.
 */
#include "native/host_bridge/fake/fake_desktop.h"

#include "core/errors.h"
#include "native/host_bridge/imaging/reduced_reading.h"

namespace orvane::native {

// The owner's name and bundle id are looked up now, so the application has to be added first;
// otherwise the name stays empty and the bundle id unset. Title and frame are copied into both the
// window and its accessible view, so a later change to one does not reach the other. The returned
// reference points into a vector and may dangle after the next addition.
FakeDesktop::Window& FakeDesktop::addWindow(std::uint32_t id, std::int32_t processId, std::string title, Rect frame) {
  Window w;
  w.window.id = id;
  w.window.layer = 0;
  std::string appName;
  std::optional<std::string> bundleId;
  if (auto* a = app(processId)) {
    appName = a->name.value_or("");
    bundleId = a->bundleId;
  }
  w.window.owner = WindowOwner{processId, appName, bundleId};
  w.window.title = title;
  w.window.frame = frame;
  w.window.onScreen = true;
  w.accessible = AccessibleWindow{id, processId, title, frame, false};
  windowList.push_back(std::move(w));
  return windowList.back();
}

// As with addWindow, the reference lasts only until the vector grows. Process ids are not checked
// for duplicates; app() finds the first match.
RunningApplication& FakeDesktop::addApplication(std::int32_t processId, std::string bundleId, std::string name,
                                                std::int64_t startedAtMs) {
  RunningApplication a;
  a.processId = processId;
  a.bundleId = std::move(bundleId);
  a.name = std::move(name);
  a.startedAtMs = startedAtMs;
  a.activationPolicy = ActivationPolicy::regular;
  applications.push_back(std::move(a));
  return applications.back();
}

FakeDesktop::Window* FakeDesktop::findWindow(std::uint32_t id) {
  for (auto& w : windowList) {
    if (w.window.id == id) return &w;
  }
  return nullptr;
}

RunningApplication* FakeDesktop::app(std::int32_t processId) {
  for (auto& a : applications) {
    if (a.processId == processId) return &a;
  }
  return nullptr;
}

// Exactly the owner's applications become active and all others inactive. An unknown or ownerless
// window changes nothing. The focused window is remembered per process, so it survives while
// another application is active.
void FakeDesktop::focus(std::uint32_t windowId) {
  Window* w = findWindow(windowId);
  if (w == nullptr || !w->window.owner) return;
  for (auto& a : applications) a.active = a.processId == w->window.owner->processId;
  focused_[w->window.owner->processId] = windowId;
}

// Returns a copy made under the lock, so the caller can walk it while other threads post.
std::vector<InputEvent> FakeDesktop::posted() const {
  std::lock_guard lock(postedMutex_);
  return posted_;
}

bool FakeDesktop::screenRecordingGranted() {
  if (permissionChecksFail) throw StateError("The X display connection was lost.");
  return screenRecording;
}

bool FakeDesktop::accessibilityGranted() {
  if (permissionChecksFail) throw StateError("The X display connection was lost.");
  return accessibility;
}

std::optional<std::vector<DesktopWindow>> FakeDesktop::windows() {
  if (!windowListReadable) return std::nullopt;
  std::vector<DesktopWindow> out;
  for (const auto& w : windowList) out.push_back(w.window);
  return out;
}

std::optional<DesktopWindow> FakeDesktop::window(std::uint32_t id) {
  // The hook runs before the lookup, so a window it moves or removes is already seen that way by
  // this read.
  if (beforeWindowRead) beforeWindowRead(id);
  if (auto* w = findWindow(id)) return w->window;
  return std::nullopt;
}

AccessibleWindowList FakeDesktop::accessibleWindows(std::int32_t processId) {
  AccessibleWindowList list;
  list.status = accessibilityStatus;
  // A non-zero status comes back with an empty list, whatever windows exist.
  if (list.status != 0) return list;
  for (const auto& w : windowList) {
    if (w.accessible && w.window.owner && w.window.owner->processId == processId) list.windows.push_back(*w.accessible);
  }
  return list;
}

std::optional<bool> FakeDesktop::minimized(std::uint32_t handle) {
  auto* w = findWindow(handle);
  return w && w->accessible ? w->accessible->minimized : std::nullopt;
}

std::optional<Rect> FakeDesktop::accessibleFrame(std::uint32_t handle) {
  auto* w = findWindow(handle);
  return w && w->accessible ? w->accessible->frame : std::nullopt;
}

std::optional<std::uint32_t> FakeDesktop::focusedWindow(std::int32_t processId) {
  auto it = focused_.find(processId);
  if (it == focused_.end()) return std::nullopt;
  return it->second;
}

std::optional<RunningApplication> FakeDesktop::runningApplication(std::int32_t processId) {
  if (auto* a = app(processId)) return *a;
  return std::nullopt;
}

// Shifts both the window's frame and its accessible frame by the same offset, so the two views
// still agree after the move.
void FakeDesktop::moveAll() {
  if (!moveOnActivate) return;
  for (auto& w : windowList) {
    w.window.frame.x += moveOnActivate->x;
    w.window.frame.y += moveOnActivate->y;
    if (w.accessible && w.accessible->frame) {
      w.accessible->frame->x += moveOnActivate->x;
      w.accessible->frame->y += moveOnActivate->y;
    }
  }
}

std::vector<RunningApplication> FakeDesktop::runningApplications() {
  if (beforeApplicationsRead) beforeApplicationsRead();
  return applications;
}

bool FakeDesktop::activateApplication(std::int32_t processId, const RequestGate& gate) {
  auto* a = app(processId);
  if (a == nullptr) return false;
  // The action holds references to this call's locals, so the gate has to run it before returning.
  // An unknown process returns earlier, without reaching the gate or the count.
  gate([&] {
    ++activations_;
    moveAll();
    for (auto& other : applications) other.active = other.processId == processId;
  });
  return true;
}

bool FakeDesktop::raiseWindow(std::uint32_t handle, const RequestGate& gate) {
  bool raised = false;
  gate([&] {
    // Attempts are counted before the window is checked, so refused raises count as well. The
    // result stays false unless the action runs through to focus().
    ++raises_;
    auto* w = findWindow(handle);
    if (w == nullptr || !w->window.owner || unraisable.count(handle) != 0) return;
    focus(handle);
    raised = true;
  });
  return raised;
}

bool FakeDesktop::setMinimized(std::uint32_t handle, bool minimized, const RequestGate& gate) {
  auto* w = findWindow(handle);
  if (w == nullptr || !w->accessible) return false;
  gate([&] {
    w->accessible->minimized = minimized;
    // Both views change in one gated step: a minimized window also leaves the screen, and a
    // restored one returns to it.
    w->window.onScreen = !minimized;
  });
  return true;
}

bool FakeDesktop::keyboardFocusIn(std::uint32_t handle) {
  auto* w = findWindow(handle);
  if (w == nullptr || !w->window.owner) return false;
  auto* a = app(w->window.owner->processId);
  auto focused = focused_.find(w->window.owner->processId);
  // Being its process's focused window is not enough: after focus() moves to another application,
  // the old entry remains but its process is inactive, so this is false.
  return a != nullptr && a->active && focused != focused_.end() && focused->second == handle;
}

std::optional<Image> FakeDesktop::captureWindow(std::uint32_t id, std::int64_t maxPixels) {
  auto it = images.find(id);
  if (it == images.end()) return std::nullopt;
  const Image& image = it->second;
  // The picture is handed over in bands of whole rows, so a test can check how much was held at
  // once. For a picture 100 wide, y = 8 and rows = 4 start at byte 3200 and copy 1600 bytes.
  return readReduced(image.width, image.height, maxPixels, [&](int y, int rows) {
    ++capturedBands;
    largestCapturedBand = std::max<std::int64_t>(largestCapturedBand, static_cast<std::int64_t>(image.width) * rows);
    Image band;
    band.width = image.width;
    band.height = rows;
    auto begin = image.rgba.begin() + static_cast<std::ptrdiff_t>(y) * image.width * 4;
    band.rgba.assign(begin, begin + static_cast<std::ptrdiff_t>(rows) * image.width * 4);
    return std::optional<Image>(std::move(band));
  });
}

std::optional<Image> FakeDesktop::windowIcon(std::int32_t processId) {
  auto it = icons.find(processId);
  if (it == icons.end()) return std::nullopt;
  return it->second;
}

bool FakeDesktop::post(const InputEvent& event) {
  // The hook runs before the lock is taken, since the mutex is not recursive: a hook that calls
  // posted() would otherwise deadlock.
  if (onPost) onPost(event);
  std::lock_guard lock(postedMutex_);
  posted_.push_back(event);
  return true;
}

WindowPost FakeDesktop::postInto(const InputEvent& event, std::uint32_t window) {
  // The event has to be a scroll or a mouse event; std::get throws for anything else.
  const Point point = std::holds_alternative<ScrollEvent>(event) ? std::get<ScrollEvent>(event).location
                                                                 : std::get<MouseEvent>(event).location;
  auto* shared = findWindow(window);
  if (shared == nullptr || !shared->window.owner) return WindowPost::covered;
  for (const Cover& cover : covers) {
    const Rect& f = cover.frame;
    // Left and top edges count as inside, right and bottom do not: a cover at x = 10 with width 20
    // spans 10 up to, but not including, 30.
    bool over = point.x >= f.x && point.x < f.maxX() && point.y >= f.y && point.y < f.maxY();
    if (over && cover.processId != shared->window.owner->processId) return WindowPost::covered;
  }
  return post(event) ? WindowPost::posted : WindowPost::failed;
}

std::optional<std::vector<TypedCharacter>> FakeDesktop::keysForText(const std::vector<std::uint32_t>& keysyms) {
  std::vector<TypedCharacter> keys;
  for (std::uint32_t keysym : keysyms) {
    // One untypeable keysym refuses the whole text, so no partial list is returned. Empty input
    // gives an empty list, not nullopt.
    if (untypeable.contains(keysym)) return std::nullopt;
    keys.push_back(TypedCharacter{keysym, keysym, {}});
  }
  return keys;
}

}  // namespace orvane::native
