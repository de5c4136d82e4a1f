// Shows a ViewRoot in an SDL2 window drawn by Dear ImGui over OpenGL 3, on
// the Asio loop: the X connection's descriptor is watched for events and a
// frame is drawn only when the tree or the input asks for one (and while
// something animates).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/async/asio_loop.h"
#include "native/shell/renderer/pointer_cursor.h"
#include "ui/view_root.h"

namespace orvane::shell {

struct RendererOptions {
  std::string title = "Orvane";
  int width = 1024;
  int height = 768;
  // Shows the cursor the control under the pointer asks for; none: SDL's
  // system cursors.
  std::shared_ptr<CursorSetter> cursors{};
};

// A window rectangle in screen pixels.
struct WindowRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

class Renderer {
 public:
  // Opens the window (PlatformException when SDL, OpenGL or the X display
  // cannot be used) and schedules the first frame.
  Renderer(AsioLoop& loop, ui::ViewRoot& root, RendererOptions options);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // Called when the user closes the window. Closing only asks: the window
  // stays as it is until the handler hides it, and the program goes on.
  void setCloseHandler(std::function<void()> handler);

  void setMinimumSize(int width, int height);
  WindowRect frame() const;
  void setFrame(const WindowRect& frame);
  // The screen holding the window, less panels and docks; none when the
  // display reports none.
  std::optional<WindowRect> usableArea() const;

  void show();
  void hide();
  void minimize();
  // Shows, raises and focuses the window on behalf of the user action at
  // the X server time timestamp (0: the current time).
  void activate(std::uint32_t timestamp);
  // Shown and not minimised.
  bool isVisible() const;
  // Called after each frame is on screen, with the count of frames drawn.
  void setFrameObserver(std::function<void(std::uint64_t)> observer);
  void requestFrame();
  // The control that keys go to: the focused text line, or the control Tab
  // moved to; none when neither is on screen.
  const ui::Element* keyboardFocus() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
