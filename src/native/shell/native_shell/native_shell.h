// The executable's shell around the library: the main window's behaviour,
// the status-bar menu, the emergency stop hot key, launch at login, the
// display name, the "pellidor_host_app" channel, the web sign-in bridge and
// what later starts of the program send. The executable's main registers it
// on the native messenger before the library starts, and passes on the
// messages its instance socket receives.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "core/channel/messenger.h"
#include "native/shell/single_instance/instance_message.h"
#include "native/shell/web_sign_in/browser_session.h"
#include "native/shell/window/main_window.h"
#include "ui/view_root.h"

namespace orvane::shell {

struct NativeShellSettings {
  // The X display for the hot key; $DISPLAY when none.
  std::optional<std::string> xDisplay;
  // The bus of the status-bar menu; the user's session bus when none.
  std::optional<std::string> sessionBusAddress;
  // The bus of systemd-hostnamed; the system bus when none.
  std::optional<std::string> systemBusAddress;
  // Makes this program the handler of "orvane-auth:" URLs at start.
  bool installSchemeHandler = true;
  // The system browser unless replaced.
  platform::OpenBrowser openBrowser;
};

struct NativeShellHooks {
  // The orderly shutdown (sessions closed, input released, log flushed),
  // run by "Quit Orvane". The executable's main provides it.
  std::function<void()> shutdown;
  // Lets go of every key and button the phone holds and stops its input
  // received so far; the emergency stop runs it before it asks the library
  // to stop sharing.
  std::function<void()> releaseRemoteInput;
};

class NativeShell {
 public:
  static std::unique_ptr<NativeShell> registerWith(AsioLoop& loop, const std::shared_ptr<Messenger>& nativeMessenger,
                                                   std::unique_ptr<WindowSurface> window, ui::ViewRoot& root,
                                                   NativeShellSettings settings, NativeShellHooks hooks);
  // Ends the sign-in still running (answered as unavailable), releases
  // the hot key and leaves the bus.
  ~NativeShell();
  NativeShell(const NativeShell&) = delete;
  NativeShell& operator=(const NativeShell&) = delete;

  // A message from a later start: come to the front, or a sign-in callback.
  void handleInstanceMessage(const InstanceMessage& message);

  MainWindow& window();
  bool emergencyHotKeyAvailable() const;
  bool statusMenuShown() const;

 private:
  struct Impl;
  explicit NativeShell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
