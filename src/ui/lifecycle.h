// The application's lifecycle as the window system reports it.
#pragma once

#include <string_view>

namespace orvane::ui {

enum class AppLifecycleState { detached, resumed, inactive, hidden, paused };

// "resumed", "inactive", ...
std::string_view nameOf(AppLifecycleState state);

class LifecycleObserver {
 public:
  virtual ~LifecycleObserver() = default;
  virtual void didChangeAppLifecycleState(AppLifecycleState state) = 0;
};

}  // namespace orvane::ui
