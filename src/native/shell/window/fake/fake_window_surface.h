// A window surface held in memory: it keeps its frame, and records the
// calls that show, hide, minimise or activate it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "native/shell/window/main_window.h"

namespace orvane::shell {

struct FakeWindowSurface final : WindowSurface {
  // What the user's close of the window runs.
  std::function<void()> onClose;
  WindowRect current{0, 0, 1024, 768};
  std::optional<WindowRect> usable;
  WindowRect minimum;
  std::vector<std::string> calls;

  void setCloseHandler(std::function<void()> handler) override { onClose = std::move(handler); }
  void setMinimumSize(int width, int height) override { minimum = {0, 0, width, height}; }
  WindowRect frame() const override { return current; }
  void setFrame(const WindowRect& frame) override { current = frame; }
  std::optional<WindowRect> usableArea() const override { return usable; }
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void minimize() override { calls.push_back("minimize"); }
  void activate(std::uint32_t timestamp) override { calls.push_back("activate " + std::to_string(timestamp)); }
  bool isVisible() const override { return true; }
};

}  // namespace orvane::shell
