// The desktop layer over an X11 display: EWMH for windows and focus, the
// X-Resource extension for window owners, XRandR for displays, XComposite
// and XShm for window images, and XTest for input on a connection of its
// own (x11_input.h).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "native/host_bridge/applications/application_catalog.h"
#include "native/host_bridge/desktop/desktop.h"

namespace orvane::native::x11 {

class X11Connection;
class X11Input;
class ActiveWindowWatch;

class X11Desktop final : public Desktop {
 public:
  // Opens the display (nullptr: $DISPLAY); throws StateError when it cannot.
  X11Desktop(const char* displayName, std::shared_ptr<ApplicationCatalog> catalog);
  ~X11Desktop() override;

  bool screenRecordingGranted() override;
  bool accessibilityGranted() override;
  std::optional<std::vector<DesktopWindow>> windows() override;
  std::optional<DesktopWindow> window(std::uint32_t id) override;
  AccessibleWindowList accessibleWindows(std::int32_t processId) override;
  std::optional<bool> minimized(std::uint32_t handle) override;
  std::optional<Rect> accessibleFrame(std::uint32_t handle) override;
  std::optional<std::uint32_t> focusedWindow(std::int32_t processId) override;
  std::vector<DesktopDisplay> displays() override;
  std::vector<RunningApplication> runningApplications() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processId) override;
  bool activateApplication(std::int32_t processId, const RequestGate& gate) override;
  bool raiseWindow(std::uint32_t handle, const RequestGate& gate) override;
  bool setMinimized(std::uint32_t handle, bool minimized, const RequestGate& gate) override;
  std::optional<Image> captureWindow(std::uint32_t id, std::int64_t maxPixels) override;
  std::optional<Image> windowIcon(std::int32_t processId) override;
  bool post(const InputEvent& event) override;
  WindowPost postInto(const InputEvent& event, std::uint32_t window) override;
  std::optional<Point> cursorLocation() override;
  bool keyboardFocusIn(std::uint32_t handle) override;
  void watchActiveWindow(std::function<void()> onChange) override;
  std::optional<std::vector<TypedCharacter>> keysForText(const std::vector<std::uint32_t>& keysyms) override;
  void settlePointer() override;
  void settleTyping(const TypedCharacter& next, std::optional<std::uint32_t> window) override;
  void holdWindowList() override;
  void releaseWindowList() override;

  // How many times the window list was read from the server so far.
  std::uint64_t windowListReads();

 private:
  // A managed window as the window manager's properties describe it.
  struct ClientWindow {
    unsigned long id = 0;
    std::optional<std::int32_t> processId;
    std::optional<std::string> title;
    std::optional<std::string> wmClass;
    std::optional<std::string> wmInstance;
    Rect frame;
    bool viewable = false;
    bool hidden = false;
    int layer = 0;
    bool skipTaskbar = false;
  };
  struct AppIdentity;

  // What one control message reads once: the window list, the active
  // window and the owners' process records, shared by the holder's calls
  // until the message ends or a window is activated, raised or minimized.
  struct HeldReading {
    std::optional<std::vector<ClientWindow>> clients;
    std::optional<unsigned long> active;
    std::map<std::int32_t, std::optional<std::int64_t>> processStarts;
  };

  bool holding() const;
  void dropHeldReading();
  std::vector<ClientWindow> clientWindows();
  std::optional<ClientWindow> clientWindow(unsigned long window);
  // A window's state in two halves (see X11Connection): the requests,
  // then their answers.
  struct ClientWindowRequest;
  ClientWindowRequest requestClientWindow(unsigned long window);
  // Every request is taken once.
  std::optional<ClientWindow> takeClientWindow(const ClientWindowRequest& request);
  // The window as the held reading saw it when it is a managed window in
  // it, else read now.
  std::optional<ClientWindow> currentClientWindow(unsigned long window);
  std::optional<std::int64_t> processStart(std::int32_t processId);
  std::optional<RunningApplication> application(std::int32_t processId, const std::vector<ClientWindow>& clients);
  AppIdentity identify(std::int32_t processId, std::int64_t startedAtMs, const std::vector<ClientWindow>& clients);
  DesktopWindow describe(const ClientWindow& client, const std::vector<ClientWindow>& clients);
  // Sends the activation (and the raise) through the gate; whether it was
  // sent.
  bool requestActivation(unsigned long window, bool raise, const RequestGate& gate);
  bool waitForActive(unsigned long window);
  unsigned long activeWindow();
  unsigned long readActiveWindow();

  std::unique_ptr<X11Connection> connection_;
  std::unique_ptr<X11Input> input_;
  std::shared_ptr<ApplicationCatalog> catalog_;
  std::recursive_mutex mutex_;
  std::map<std::pair<std::int32_t, std::int64_t>, std::shared_ptr<AppIdentity>> identities_;
  // The thread holding the window list, and what was read for it.
  std::optional<std::thread::id> listHolder_;
  HeldReading held_;
  std::uint64_t listReads_ = 0;
  // The windows of the list read last, front to back.
  std::vector<unsigned long> lastListed_;
  std::optional<std::string> displayName_;
  // Last, so that its thread ends before anything it may reach goes.
  std::unique_ptr<ActiveWindowWatch> activeWindowWatch_;
};

}  // namespace orvane::native::x11
