// The drawn window on the accessibility bus: the bridge reads the
// renderer's keyboard focus and window position and is refreshed after
// every frame the renderer draws.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "native/shell/accessibility/atspi_bridge.h"
#include "native/shell/renderer/renderer.h"

namespace orvane::shell {

class WindowAccessibility {
 public:
  // None when the session bus cannot be reached. sessionBusAddress replaces
  // the user's session bus.
  static std::unique_ptr<WindowAccessibility> start(AsioLoop& loop, ui::ViewRoot& root, Renderer& renderer,
                                                    std::string title,
                                                    std::optional<std::string> sessionBusAddress = std::nullopt);
  // Stops the refreshing.
  ~WindowAccessibility();
  WindowAccessibility(const WindowAccessibility&) = delete;
  WindowAccessibility& operator=(const WindowAccessibility&) = delete;

  const AtspiBridge& bridge() const { return *bridge_; }

 private:
  WindowAccessibility(Renderer& renderer, std::unique_ptr<AtspiBridge> bridge);
  Renderer& renderer_;
  std::unique_ptr<AtspiBridge> bridge_;
};

}  // namespace orvane::shell
