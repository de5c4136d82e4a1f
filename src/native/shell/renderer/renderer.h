// Shows a ViewRoot in an SDL2 window drawn by Dear ImGui over OpenGL 3, on
// the Asio loop: the X connection's descriptor is watched for events and a
// frame is drawn only when the tree or the input asks for one (and while
// something animates).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/async/asio_loop.h"
#include "ui/view_root.h"

namespace orvane::shell {

struct RendererOptions {
  std::string title = "Orvane";
  int width = 1024;
  int height = 768;
};

class Renderer {
 public:
  // Opens the window (PlatformException when SDL, OpenGL or the X display
  // cannot be used) and schedules the first frame.
  Renderer(AsioLoop& loop, ui::ViewRoot& root, RendererOptions options);
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  ~Renderer();

  // Called when the user closes the window.
  void setCloseHandler(std::function<void()> handler);
  // Called after each frame is on screen, with the count of frames drawn.
  void setFrameObserver(std::function<void(std::uint64_t)> observer);
  void requestFrame();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvane::shell
