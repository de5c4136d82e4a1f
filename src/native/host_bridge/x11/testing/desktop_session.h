// A throwaway desktop for the integration tests and the benchmark: Xvfb on a
// free display, openbox, optionally a private D-Bus with a fake logind, an
// XDG data directory holding the test window's desktop entry, and test
// windows. Everything is stopped when the session ends. A wait of the
// session fails at once when one of its own programs has ended, with that
// program's exit status and output.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/host_bridge/x11/testing/output_tail.h"
#include "platform/testing/child_process.h"

namespace orvane::native::x11::testing {

using platform::testing::ChildProcess;

inline constexpr const char* kTestWindowBundleId = "orvane-test-window.desktop";

struct TestWindowOptions {
  std::string title = "Orvane Test";
  std::string color = "3366cc";
  int x = 100;
  int y = 100;
  int width = 400;
  int height = 300;
  // Not empty: each button press repaints the window, alternating between
  // color and this colour ("RRGGBB").
  std::string toggleColor{};
  // Above zero: the window repaints itself this often with the next colour
  // of a fixed cycle of clearly distinct colours.
  int cycleMs = 0;
  // The window's WM_CLASS (instance and class).
  std::string windowClass = "OrvaneTestWindow";
  // Not empty: the window's icon, one colour ("RRGGBB").
  std::string iconColor{};
  // Runs a copy of the program that no desktop entry names, as a program
  // started from a terminal would be.
  bool withoutDesktopEntry = false;
  // Kept above other windows by the window manager.
  bool above = false;
  // Not empty ("X,Y,W,H" in root coordinates): a press of the right button
  // opens the program's own menu there, an override-redirect window.
  std::string popup{};
};

class DesktopSession {
 public:
  // Sets DISPLAY, XDG_DATA_HOME and XDG_DATA_DIRS of this process to the
  // session's. Throws std::runtime_error when something does not start. On
  // return the window manager serves the display.
  explicit DesktopSession(bool withLogind);
  ~DesktopSession();

  const std::string& display() const { return display_; }
  // The window manager's process.
  pid_t windowManagerPid() const { return windowManager_->pid(); }
  const std::string& busAddress() const { return busAddress_; }

  // Starts a test window and waits until it is mapped and managed. After
  // each repaint of the colour-changing modes it prints
  // "painted RRGGBB <CLOCK_MONOTONIC nanoseconds>".
  ChildProcess& startWindow(const TestWindowOptions& options = {});
  // Ends a test window's program and waits until its window is unmanaged.
  void stopWindow(ChildProcess& window);

  // A window-list property of the root window (_NET_ACTIVE_WINDOW,
  // _NET_CLIENT_LIST_STACKING, ...).
  std::vector<unsigned long> rootWindowList(const char* property) const;

  // Ends the private bus and the fake logind on it, as a failing system bus
  // would; startBus() brings both back at the same address.
  void stopBus();
  void startBus();

  // Turns the X server's screen saver on or off at once.
  void forceScreenSaver(bool on);

  // Calls a method of the fake logind's control interface.
  void callFakeLogind(const std::string& method, std::optional<bool> argument = std::nullopt);

  // The report of the first of the session's own programs (X server, window
  // manager, bus, fake logind) that has ended, with the end of what the
  // window manager wrote; none while all of them run.
  std::optional<std::string> endedHelper();

 private:
  // Throws what did not happen, with the report of a helper that ended, or
  // else of the program concerned (when there is one).
  [[noreturn]] void fail(const std::string& what, ChildProcess* program);
  // The end of what the window manager wrote, for a failure message; empty
  // before it serves the display.
  std::string windowManagerSaid() const;

  std::filesystem::path root_;
  std::string display_;
  std::string busAddress_;
  std::unique_ptr<ChildProcess> xvfb_;
  std::unique_ptr<ChildProcess> windowManager_;
  // The window manager's output once it serves the display.
  std::unique_ptr<OutputTail> windowManagerOutput_;
  std::unique_ptr<ChildProcess> bus_;
  std::unique_ptr<ChildProcess> logind_;
  // Each test window's program and the id of its window.
  std::vector<std::pair<std::unique_ptr<ChildProcess>, unsigned long>> windows_;
};

}  // namespace orvane::native::x11::testing
