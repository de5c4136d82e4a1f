/*
 * Connects the renderer and the accessibility bridge in both directions: the bridge pulls focus
 * and window position through callbacks, and the renderer's frame observer pushes a refresh. The
 * callbacks and renderer_ are plain references, so the renderer must outlive this object.
 */
#include "native/shell/accessibility/window_accessibility.h"

namespace orvane::shell {

std::unique_ptr<WindowAccessibility> WindowAccessibility::start(AsioLoop& loop, ui::ViewRoot& root, Renderer& renderer,
                                                                std::string title,
                                                                std::optional<std::string> sessionBusAddress) {
  auto bridge = AtspiBridge::start(loop, root,
                                   {.sessionBusAddress = std::move(sessionBusAddress),
                                    .title = std::move(title),
                                    .keyboardFocus = [&renderer] { return renderer.keyboardFocus(); },
                                    .windowOrigin = [&renderer] {
                                      const WindowRect frame = renderer.frame();
                                      return ui::Offset{static_cast<double>(frame.x), static_cast<double>(frame.y)};
                                    }});
  if (!bridge) return nullptr;
  return std::unique_ptr<WindowAccessibility>(new WindowAccessibility(renderer, std::move(bridge)));
}

WindowAccessibility::WindowAccessibility(Renderer& renderer, std::unique_ptr<AtspiBridge> bridge)
    : renderer_(renderer), bridge_(std::move(bridge)) {
  // Takes the pointer from the member, since the parameter of the same name has been moved from
  // and is null by now.
  renderer_.setFrameObserver([bridge = bridge_.get()](std::uint64_t) { bridge->refresh(); });
}

// Runs before bridge_ is destroyed, so no later frame can call refresh through the raw pointer the
// observer holds.
WindowAccessibility::~WindowAccessibility() { renderer_.setFrameObserver(nullptr); }

}  // namespace orvane::shell
