// The library's client of "pellidor_host_app": the menu-bar snapshot, the
// login item, the emergency hot key's availability and the Mac's name going
// out; the menu's "startRemoteAccess" and the menu's and hot key's
// "stopSharing" coming in.
//
// The channel is one per process, and several clients may use it (the host
// controller's, and a short-lived one that only reads the display name).
// A client removes only the incoming handler it installed itself, so a
// short-lived client never disables the controller's commands.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/future.h"
#include "core/channel/method_channel.h"
#include "host/shell_channels/host_launch_at_login_state.h"
#include "host/shell_channels/host_menu_bar_snapshot.h"

namespace orvane::host {

class HostAppControlBridge {
 public:
  using Command = std::function<Future<void>()>;

  explicit HostAppControlBridge(std::shared_ptr<Messenger> messenger);
  ~HostAppControlBridge();
  HostAppControlBridge(const HostAppControlBridge&) = delete;
  HostAppControlBridge& operator=(const HostAppControlBridge&) = delete;

  Future<void> updateMenuBar(const HostMenuBarSnapshot& snapshot);
  Future<HostLaunchAtLoginState> launchAtLoginState();
  // The state after the change.
  Future<HostLaunchAtLoginState> setLaunchAtLogin(bool enabled);
  Future<void> openLoginItemsSettings();
  // The native answer unchanged (not trimmed); null gives none, any other
  // kind of value fails with FormatException.
  Future<std::optional<std::string>> deviceDisplayName();
  // Null gives false; a value that is not a boolean fails with
  // FormatException.
  Future<bool> emergencyHotKeyAvailable();

  // Stores the commands (replacing earlier ones) and installs this client's
  // handler for the native side's calls.
  void attach(Command start, Command stop);
  // Forgets the commands and removes the handler, only while it is still the
  // one this client installed.
  void dispose();

 private:
  struct Commands {
    Command start;
    Command stop;
  };

  MethodChannel channel_;
  std::shared_ptr<Commands> commands_;
  std::optional<Messenger::HandlerToken> handlerToken_;
};

}  // namespace orvane::host
