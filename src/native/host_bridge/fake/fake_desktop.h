// A desktop held in memory for unit tests: windows, displays, applications
// and permissions as the test sets them, and a record of every posted event.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "native/host_bridge/desktop/desktop.h"

namespace orvane::native {

class FakeDesktop final : public Desktop {
 public:
  struct Window {
    DesktopWindow window;
    // The accessibility view of it; none leaves it out of that view.
    std::optional<AccessibleWindow> accessible;
  };

  // Test setup (not thread-safe against the bridge's calls on purpose:
  // tests set up, then call).
  bool screenRecording = true;
  bool accessibility = true;
  // The permission checks throw, as they would over a lost display connection.
  bool permissionChecksFail = false;
  bool windowListReadable = true;
  int accessibilityStatus = 0;
  std::vector<Window> windowList;
  std::vector<DesktopDisplay> displayList;
  std::vector<RunningApplication> applications;
  std::map<std::uint32_t, Image> images;
  std::map<std::int32_t, Image> icons;
  std::optional<Point> cursor;
  // Raising one of these windows leaves it where it is and reports so.
  std::set<std::uint32_t> unraisable;
  // When set, activating or raising a window moves the frame of every
  // window by this much first (a window that moves while it comes forward).
  std::optional<Point> moveOnActivate;
  // Runs before a single window is read (between the two reads of a
  // validation, for example).
  std::function<void(std::uint32_t)> beforeWindowRead;
  // The window images' reads: how many, and the most pixels one held.
  int capturedBands = 0;
  std::int64_t largestCapturedBand = 0;
  // Runs whenever an event is posted, before it is recorded.
  std::function<void(const InputEvent&)> onPost;
  // What the bridge asked to hear when the active window changes; a test
  // calls it after it moved the focus.
  std::function<void()> activeWindowChanged;
  // Runs before the running applications are listed.
  std::function<void()> beforeApplicationsRead;
  // Keysyms no key can type; every other keysym is typed by the key of the
  // same number.
  std::set<std::uint32_t> untypeable;
  // Windows stacked above every listed one (always-on-top windows, menus),
  // each of a program: postInto a window is covered where one of another
  // program than the window's lies over the point.
  struct Cover {
    Rect frame;
    std::int32_t processId = 0;
  };
  std::vector<Cover> covers;

  // Adds an ordinary, on-screen, accessible window of the application.
  Window& addWindow(std::uint32_t id, std::int32_t processId, std::string title, Rect frame);
  RunningApplication& addApplication(std::int32_t processId, std::string bundleId, std::string name,
                                     std::int64_t startedAtMs = 1'700'000'000'000);
  Window* findWindow(std::uint32_t id);
  // Makes the application active and the window its focused window.
  void focus(std::uint32_t windowId);

  std::vector<InputEvent> posted() const;
  int activations() const { return activations_; }
  int raises() const { return raises_; }

  bool screenRecordingGranted() override;
  bool accessibilityGranted() override;
  std::optional<std::vector<DesktopWindow>> windows() override;
  std::optional<DesktopWindow> window(std::uint32_t id) override;
  AccessibleWindowList accessibleWindows(std::int32_t processId) override;
  std::optional<bool> minimized(std::uint32_t handle) override;
  std::optional<Rect> accessibleFrame(std::uint32_t handle) override;
  std::optional<std::uint32_t> focusedWindow(std::int32_t processId) override;
  std::vector<DesktopDisplay> displays() override { return displayList; }
  std::vector<RunningApplication> runningApplications() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processId) override;
  bool activateApplication(std::int32_t processId, const RequestGate& gate) override;
  bool raiseWindow(std::uint32_t handle, const RequestGate& gate) override;
  bool setMinimized(std::uint32_t handle, bool minimized, const RequestGate& gate) override;
  std::optional<Image> captureWindow(std::uint32_t id, std::int64_t maxPixels) override;
  std::optional<Image> windowIcon(std::int32_t processId) override;
  bool post(const InputEvent& event) override;
  WindowPost postInto(const InputEvent& event, std::uint32_t window) override;
  std::optional<Point> cursorLocation() override { return cursor; }
  bool keyboardFocusIn(std::uint32_t handle) override;
  void watchActiveWindow(std::function<void()> onChange) override { activeWindowChanged = std::move(onChange); }
  std::optional<std::vector<TypedCharacter>> keysForText(const std::vector<std::uint32_t>& keysyms) override;

 private:
  void moveAll();
  RunningApplication* app(std::int32_t processId);

  mutable std::mutex postedMutex_;
  std::vector<InputEvent> posted_;
  std::map<std::int32_t, std::uint32_t> focused_;
  int activations_ = 0;
  int raises_ = 0;
};

}  // namespace orvane::native
