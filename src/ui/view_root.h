// The root of a screen tree: owns the routes, schedules frames (build then
// layout, at most one per loop turn), and holds what the whole window shares:
// theme, window size, focus, snack bars and the lifecycle state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/async/loop.h"
#include "ui/focus.h"
#include "ui/lifecycle.h"
#include "ui/route.h"
#include "ui/snack_bar.h"
#include "ui/text_measurer.h"
#include "ui/theme_data.h"
#include "ui/widget.h"

namespace orvane::ui {

class Element;

struct ViewRootOptions {
  ThemeData lightTheme = ThemeData::fromSeed(Color{0xFF6C5CE7}, Brightness::light);
  ThemeData darkTheme = ThemeData::fromSeed(Color{0xFF6C5CE7}, Brightness::dark);
  Brightness brightness = Brightness::light;
  // How long a change of theme or brightness takes on screen (zero: at once).
  Duration themeAnimation{};
  Size windowSize{1024, 768};
};

class ViewRoot {
 public:
  // Builds home at once, on the current loop; layout waits for the first frame.
  ViewRoot(WidgetPtr home, ViewRootOptions options = {});
  ViewRoot(const ViewRoot&) = delete;
  ViewRoot& operator=(const ViewRoot&) = delete;
  // Disposes every state, top route first.
  ~ViewRoot();

  static ViewRoot& of(BuildContext& context);

  // Replaces the page's widget (the page's elements update as by a rebuild).
  void setHome(WidgetPtr home);

  // Frames.
  void scheduleFrame();
  bool frameScheduled() const { return frameScheduled_; }
  // Builds what is dirty and lays everything out, now.
  void drawFrame();
  // Called after each frame (the renderer redraws).
  void setFrameCallback(std::function<void()> callback) { frameCallback_ = std::move(callback); }
  std::uint64_t frameCount() const { return frames_; }

  // Window.
  void setWindowSize(Size size);
  Size windowSize() const { return windowSize_; }
  void setBrightness(Brightness brightness);
  // The themes of a home chosen after the window opened.
  void setThemes(ThemeData light, ThemeData dark);
  void setThemeAnimation(Duration duration);
  const ThemeData& theme() const;
  void setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer);
  const TextMeasurer& textMeasurer() const { return *measurer_; }

  // Routes, bottom first; the first is the page.
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }
  Route& topRoute() const { return *routes_.back(); }
  // The snack bar on screen, above all routes, or nullptr.
  Route* snackBarLayer() const { return snackLayer_.get(); }
  Route& pushModal(RouteKind kind, WidgetPtr content, bool barrierDismissible, Rect anchor,
                   std::optional<ThemeData> theme, Route::Completion completion);
  // Closes a modal route with a value (nullptr: none) and disposes its tree;
  // false when the route is not on screen any more.
  bool closeRoute(const Route& route, std::any* value);
  // A tap outside the top modal route: closes it when it is dismissible.
  // Returns whether it closed.
  bool tapBarrier();

  FocusManager& focus() { return focus_; }
  SnackBarQueue& snackBars() { return snackBars_; }

  // Lifecycle.
  AppLifecycleState lifecycleState() const { return lifecycle_; }
  void setLifecycleState(AppLifecycleState state);
  void addLifecycleObserver(LifecycleObserver* observer);
  void removeLifecycleObserver(LifecycleObserver* observer);

 private:
  friend class Element;
  friend class SnackBarQueue;
  void markDirty(Element* element);
  void forget(Element* element);
  WidgetPtr frameFor(const Route& route) const;
  void mountRoute(Route& route);
  void refreshFrames();
  void buildDirty();
  void layoutRoute(Route& route);
  void showSnackLayer(WidgetPtr content);
  void hideSnackLayer();

  Loop& loop_;
  ViewRootOptions options_;
  Size windowSize_;
  std::shared_ptr<const TextMeasurer> measurer_;
  std::vector<std::unique_ptr<Route>> routes_;
  std::unique_ptr<Route> snackLayer_;
  // Closed routes, unmounted but kept until the next frame.
  std::vector<std::unique_ptr<Route>> retired_;
  std::vector<Element*> dirty_;
  FocusManager focus_;
  SnackBarQueue snackBars_;
  AppLifecycleState lifecycle_ = AppLifecycleState::resumed;
  std::vector<LifecycleObserver*> observers_;
  std::function<void()> frameCallback_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool frameScheduled_ = false;
  bool inFrame_ = false;
  bool tearingDown_ = false;
  std::uint64_t frames_ = 0;
};

}  // namespace orvane::ui
