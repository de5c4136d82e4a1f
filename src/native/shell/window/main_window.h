// The application's one window: at least 420x360, fitted to and centred on
// the usable area of its screen. Closing it keeps the program running: it
// hides when the status-bar menu can bring it back, and minimises when no
// menu is shown, so "Stop Sharing" stays in reach.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "native/shell/renderer/renderer.h"

namespace orvane::shell {

inline constexpr int kMinimumWindowWidth = 420;
inline constexpr int kMinimumWindowHeight = 360;

// What the main window needs of the drawn window (the renderer, or a fake).
class WindowSurface {
 public:
  virtual ~WindowSurface() = default;
  virtual void setCloseHandler(std::function<void()> handler) = 0;
  virtual void setMinimumSize(int width, int height) = 0;
  virtual WindowRect frame() const = 0;
  virtual void setFrame(const WindowRect& frame) = 0;
  virtual std::optional<WindowRect> usableArea() const = 0;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void minimize() = 0;
  virtual void activate(std::uint32_t timestamp) = 0;
  virtual bool isVisible() const = 0;
};

// The renderer's window as a surface.
std::unique_ptr<WindowSurface> rendererSurface(Renderer& renderer);

// The frame no larger than the usable area, centred on it; the frame as it
// was without one.
WindowRect fittedAndCentred(const WindowRect& frame, const std::optional<WindowRect>& usable);

// The X server time in a startup notification id ("..._TIME<n>"); 0 (now)
// when it has none.
std::uint32_t activationTimestamp(std::string_view token);

class MainWindow {
 public:
  explicit MainWindow(std::unique_ptr<WindowSurface> surface);

  // Brings the window to the front (menu "Open", a second start).
  void open(std::uint32_t timestamp = 0);
  bool isVisible() const { return surface_->isVisible(); }
  // Whether a status-bar menu can bring a hidden window back.
  void setMenuShown(bool shown) { menuShown_ = shown; }
  // Called when the user closes the window, before it goes.
  void addCloseObserver(std::function<void()> observer) { closeObservers_.push_back(std::move(observer)); }

 private:
  void closeRequested();

  std::unique_ptr<WindowSurface> surface_;
  bool menuShown_ = false;
  std::vector<std::function<void()>> closeObservers_;
};

}  // namespace orvane::shell
