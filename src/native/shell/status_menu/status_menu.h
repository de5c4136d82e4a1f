// The status-bar menu: a StatusNotifierItem with its menu exported over
// dbusmenu on the session bus, registered with the desktop's watcher and
// registered again whenever a watcher appears. Without a watcher the
// desktop shows no menu; the window then minimises instead of hiding.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "native/shell/host_app_channel/menu_snapshot.h"

namespace orvane::shell {

struct StatusMenuActions {
  std::function<void()> openWindow;
  std::function<void()> startRemoteAccess;
  std::function<void()> stopSharing;
  std::function<void()> quit;
  // Whether a watcher shows the item now.
  std::function<void(bool)> watcherChanged;
};

class StatusMenu {
 public:
  inline static const std::string kWatcherName = "org.kde.StatusNotifierWatcher";
  inline static const std::string kItemPath = "/StatusNotifierItem";
  inline static const std::string kMenuPath = "/MenuBar";

  // On the session bus, or the bus at busAddress. None when the bus cannot
  // be reached (then there is no menu, as without a watcher).
  static std::unique_ptr<StatusMenu> start(AsioLoop& loop, const std::optional<std::string>& busAddress,
                                           StatusMenuActions actions);
  ~StatusMenu();
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  void show(const MenuState& state);
  bool hasWatcher() const;
  // The item's bus name ("org.kde.StatusNotifierItem-<pid>-1").
  const std::string& serviceName() const;

 private:
  struct Impl;
  explicit StatusMenu(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
