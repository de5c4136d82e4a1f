// The native side of "pellidor_host_app": the library sends the menu
// snapshot and asks about the hot key, the display name and launch at
// login; the menu and the hot key send "startRemoteAccess" and
// "stopSharing" back.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/channel/method_channel.h"
#include "native/shell/host_app_channel/menu_snapshot.h"
#include "native/shell/login_item/login_item.h"
#include "platform/file_worker.h"

namespace orvane::shell {

inline constexpr const char* kHostAppChannel = "pellidor_host_app";

struct HostAppServices {
  // Shows a new menu state (the status-bar menu and its icon).
  std::function<void(const MenuState&)> showMenu;
  std::function<bool()> emergencyHotKeyAvailable;
  // Blocking; run on the worker.
  std::function<std::optional<std::string>()> displayName;
  std::shared_ptr<LoginItem> loginItem;
  std::function<void()> openLoginItemsSettings;
  std::shared_ptr<platform::FileWorker> worker;
};

class HostAppChannel : public std::enable_shared_from_this<HostAppChannel> {
 public:
  // Answers the channel until the returned object is gone, and
  // "host_app_unavailable" after.
  static std::shared_ptr<HostAppChannel> registerWith(const std::shared_ptr<Messenger>& messenger,
                                                      HostAppServices services);

  // Fire and forget: no reply is awaited, no failure is seen.
  void sendStartRemoteAccess() const;
  void sendStopSharing() const;

  const MenuState& menu() const { return menu_; }

 private:
  HostAppChannel(const std::shared_ptr<Messenger>& messenger, HostAppServices services);
  Future<Value> handle(const MethodCall& call);
  void send(const char* method) const;
  static Future<Value> launchAtLoginState(std::shared_ptr<HostAppChannel> self);
  static Future<Value> setLaunchAtLogin(std::shared_ptr<HostAppChannel> self, bool enabled);
  static Future<Value> deviceDisplayName(std::shared_ptr<HostAppChannel> self);

  MethodChannel channel_;
  HostAppServices services_;
  MenuState menu_;
};

}  // namespace orvane::shell
