/*
 * Drives the application's one window through a WindowSurface, which here forwards each call to
 * the Renderer. Construction sets the surface up: minimum size, a frame fitted to the usable area,
 * then the close handler. From then on a user's close comes back through that handler, and
 * menuShown_ decides where the window goes.
 */
#include "native/shell/window/main_window.h"

#include <algorithm>
#include <charconv>

namespace orvane::shell {
namespace {

class RendererSurface final : public WindowSurface {
 public:
  explicit RendererSurface(Renderer& renderer) : renderer_(renderer) {}
  void setCloseHandler(std::function<void()> handler) override { renderer_.setCloseHandler(std::move(handler)); }
  void setMinimumSize(int width, int height) override { renderer_.setMinimumSize(width, height); }
  WindowRect frame() const override { return renderer_.frame(); }
  void setFrame(const WindowRect& frame) override { renderer_.setFrame(frame); }
  std::optional<WindowRect> usableArea() const override { return renderer_.usableArea(); }
  void show() override { renderer_.show(); }
  void hide() override { renderer_.hide(); }
  void minimize() override { renderer_.minimize(); }
  void activate(std::uint32_t timestamp) override { renderer_.activate(timestamp); }
  bool isVisible() const override { return renderer_.isVisible(); }

 private:
  Renderer& renderer_;
};

}  // namespace

std::unique_ptr<WindowSurface> rendererSurface(Renderer& renderer) {
  return std::make_unique<RendererSurface>(renderer);
}

WindowRect fittedAndCentred(const WindowRect& frame, const std::optional<WindowRect>& usable) {
  if (!usable) return frame;
  // The size is cut before the centring, so an oversized frame lands on the area's edge and never
  // outside it. For 1024x768 in a usable area of 1000x2000 at (100, 50), the width becomes 1000
  // and x stays 100, while y is 50 + (2000 - 768) / 2 = 666.
  int width = std::min(frame.width, usable->width);
  int height = std::min(frame.height, usable->height);
  return WindowRect{usable->x + (usable->width - width) / 2, usable->y + (usable->height - height) / 2, width, height};
}

std::uint32_t activationTimestamp(std::string_view token) {
  std::size_t at = token.rfind("_TIME");
  if (at == std::string_view::npos) return 0;
  std::string_view digits = token.substr(at + 5);
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // An empty or overflowing number sets error, and text after the digits leaves end short of the
  // finish; both count as no timestamp.
  if (error != std::errc() || end != digits.data() + digits.size()) return 0;
  return value;
}

MainWindow::MainWindow(std::unique_ptr<WindowSurface> surface) : surface_(std::move(surface)) {
  surface_->setMinimumSize(kMinimumWindowWidth, kMinimumWindowHeight);
  surface_->setFrame(fittedAndCentred(surface_->frame(), surface_->usableArea()));
  surface_->setCloseHandler([this] { closeRequested(); });
}

void MainWindow::open(std::uint32_t timestamp) { surface_->activate(timestamp); }

void MainWindow::closeRequested() {
  // Observers run while the window is still as the user left it.
  for (const auto& observer : closeObservers_) observer();
  if (menuShown_) {
    surface_->hide();
  } else {
    surface_->minimize();
  }
}

}  // namespace orvane::shell
