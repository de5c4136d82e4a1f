// The window's screens on the AT-SPI accessibility bus, for screen readers:
// the bus's address is asked of the session bus (org.a11y.Bus), the objects
// are exported there and the application is embedded in the registry; after
// every frame the tree is taken again and its changes sent as events
// (children, states such as focus, names, and live-region announcements).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "ui/view_root.h"

namespace orvane::shell {

struct AtspiBridgeOptions {
  // The session bus at this address instead of the user's.
  std::optional<std::string> sessionBusAddress;
  // The window's title: the application's and the window's name.
  std::string title;
  // The element keys go to, if any.
  std::function<const ui::Element*()> keyboardFocus;
  // The window's top-left corner on the screen.
  std::function<ui::Offset()> windowOrigin;
};

class AtspiBridge {
 public:
  // Starts looking for the accessibility bus; none when the session bus
  // cannot be reached (then no assistive technology can be either).
  static std::unique_ptr<AtspiBridge> start(AsioLoop& loop, ui::ViewRoot& root, AtspiBridgeOptions options);
  ~AtspiBridge();
  AtspiBridge(const AtspiBridge&) = delete;
  AtspiBridge& operator=(const AtspiBridge&) = delete;

  // Call after each frame: sends what changed since the last one.
  void refresh();
  // Whether the registry has taken the application in.
  bool embedded() const;

 private:
  struct Impl;
  explicit AtspiBridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
