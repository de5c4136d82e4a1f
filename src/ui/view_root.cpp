/*
 * Drives a window's routes through build and layout. Changes to the window or its routes update or
 * mount element trees and ask for a frame; dirty elements collect in a list that drawFrame empties
 * before laying out the routes, bottom first, and then the snack layer. Closed routes are
 * unmounted at once but freed at the next frame, so code still running inside them stays valid.
 */
#include "ui/view_root.h"

#include <algorithm>

#include "core/errors.h"
#include "ui/element.h"
#include "ui/route_frame.h"
#include "ui/theme.h"

namespace orvane::ui {

ViewRoot::ViewRoot(WidgetPtr home, ViewRootOptions options)
    : loop_(Loop::current()),
      options_(std::move(options)),
      windowSize_(options_.windowSize),
      measurer_(std::make_shared<ApproximateTextMeasurer>()),
      snackBars_(*this) {
  // The page goes into routes_ before it is mounted, so a build that asks for the routes or the
  // top route already finds it.
  auto page = std::make_unique<Route>(RouteKind::page, std::move(home), false, Rect{}, std::nullopt, nullptr);
  Route& route = *page;
  routes_.push_back(std::move(page));
  mountRoute(route);
}

ViewRoot::~ViewRoot() {
  // Set before anything is unmounted: from here scheduleFrame does nothing and pushModal throws,
  // so disposing states cannot start new work.
  tearingDown_ = true;
  snackBars_.clear();
  while (!routes_.empty()) {
    // The route leaves the list before its tree is unmounted, so dispose code does not find it
    // among the open routes.
    std::unique_ptr<Route> route = std::move(routes_.back());
    routes_.pop_back();
    route->root_->unmount();
  }
}

ViewRoot& ViewRoot::of(BuildContext& context) { return context.root(); }

void ViewRoot::setHome(WidgetPtr home) {
  Route& page = *routes_.front();
  page.content_ = std::move(home);
  page.root_->updateWith(frameFor(page));
  scheduleFrame();
}

const ThemeData& ViewRoot::theme() const {
  return options_.brightness == Brightness::dark ? options_.darkTheme : options_.lightTheme;
}

WidgetPtr ViewRoot::frameFor(const Route& route) const {
  // Wraps from the inside out: window size, then theme, then the route's frame. A theme given to
  // the route wins over the window's, so such a route keeps its colours when the window's
  // brightness changes.
  WidgetPtr content = make<WindowScope>(windowSize_, route.content_);
  content = make<AnimatedTheme>(route.theme_ ? *route.theme_ : theme(), options_.themeAnimation, std::move(content));
  return make<RouteFrame>(route.kind_, route.anchor_, std::move(content));
}

void ViewRoot::mountRoute(Route& route) {
  route.root_ = std::make_unique<Element>(*this, route, nullptr, frameFor(route));
  route.root_->mount();
  scheduleFrame();
}

void ViewRoot::refreshFrames() {
  // Each route gets fresh wrappers around the same content widget, which carries the new size,
  // theme or duration to open dialogs as well as the page.
  for (auto& route : routes_) route->root_->updateWith(frameFor(*route));
  if (snackLayer_) snackLayer_->root_->updateWith(frameFor(*snackLayer_));
  scheduleFrame();
}

void ViewRoot::setWindowSize(Size size) {
  if (size == windowSize_) return;
  windowSize_ = size;
  refreshFrames();
}

void ViewRoot::setBrightness(Brightness brightness) {
  if (brightness == options_.brightness) return;
  options_.brightness = brightness;
  refreshFrames();
}

void ViewRoot::setThemes(ThemeData light, ThemeData dark) {
  options_.lightTheme = std::move(light);
  options_.darkTheme = std::move(dark);
  refreshFrames();
}

void ViewRoot::setThemeAnimation(Duration duration) {
  options_.themeAnimation = duration;
  refreshFrames();
}

void ViewRoot::setTextMeasurer(std::shared_ptr<const TextMeasurer> measurer) {
  measurer_ = std::move(measurer);
  // No rebuild is needed: the next frame lays out the routes again in any case.
  scheduleFrame();
}

void ViewRoot::scheduleFrame() {
  // Requests made during a frame are dropped here, because drawFrame repeats its passes while
  // elements are dirty and schedules another frame itself if some remain.
  if (frameScheduled_ || tearingDown_ || inFrame_) return;
  frameScheduled_ = true;
  loop_.postLater([this, alive = std::weak_ptr<bool>(alive_)] {
    // The posted task can outlive this object, so the weak pointer is tested before any member is
    // read. A cleared flag means that a direct drawFrame call has already done the work.
    if (alive.expired() || !frameScheduled_) return;
    drawFrame();
  });
}

void ViewRoot::drawFrame() {
  frameScheduled_ = false;
  retired_.clear();
  inFrame_ = true;
  // Layout may build (layout builders), which may dirty more elements.
  for (int pass = 0; pass < 4; ++pass) {
    buildDirty();
    for (auto& route : routes_) layoutRoute(*route);
    if (snackLayer_) layoutRoute(*snackLayer_);
    if (dirty_.empty()) break;
  }
  inFrame_ = false;
  if (!dirty_.empty()) scheduleFrame();
  ++frames_;
  if (frameCallback_) frameCallback_();
}

void ViewRoot::buildDirty() {
  while (!dirty_.empty()) {
    // Parents go before their descendants, since rebuilding a parent may update or remove a child
    // that is also waiting. Such a child is then skipped by the check below instead of being built
    // twice.
    auto shallowest = std::min_element(dirty_.begin(), dirty_.end(),
                                       [](Element* a, Element* b) { return a->depth() < b->depth(); });
    Element* element = *shallowest;
    dirty_.erase(shallowest);
    if (element->mounted() && element->dirty()) element->rebuild();
  }
}

void ViewRoot::layoutRoute(Route& route) {
  route.root_->performLayout(Constraints::tight(windowSize_));
  route.root_->computeRects({0, 0});
}

void ViewRoot::markDirty(Element* element) {
  dirty_.push_back(element);
  scheduleFrame();
}

// Removes each entry for the element, as markDirty does not check for duplicates.
void ViewRoot::forget(Element* element) { std::erase(dirty_, element); }

Route& ViewRoot::pushModal(RouteKind kind, WidgetPtr content, bool barrierDismissible, Rect anchor,
                           std::optional<ThemeData> theme, Route::Completion completion) {
  if (tearingDown_) throw StateError("The window is closing");
  auto route = std::make_unique<Route>(kind, std::move(content), barrierDismissible, anchor, std::move(theme),
                                       std::move(completion));
  Route& pushed = *route;
  routes_.push_back(std::move(route));
  mountRoute(pushed);
  return pushed;
}

bool ViewRoot::closeRoute(const Route& route, std::any* value) {
  auto it = std::find_if(routes_.begin(), routes_.end(), [&route](const auto& r) { return r.get() == &route; });
  // A route that was already closed is no longer in the list, so a second close returns false and
  // its completion does not run again.
  if (it == routes_.end() || !(*it)->isModal()) return false;
  std::unique_ptr<Route> closed = std::move(*it);
  routes_.erase(it);
  closed->root_->unmount();
  scheduleFrame();
  auto completion = std::move(closed->completion_);
  // The caller may be running inside the closed tree (a button's callback).
  retired_.push_back(std::move(closed));
  // Runs last, when the route is off the list and unmounted, so the callback can open or close
  // other routes.
  if (completion) completion(value);
  return true;
}

bool ViewRoot::tapBarrier() {
  Route& top = topRoute();
  if (!top.isModal() || !top.barrierDismissible()) return false;
  return closeRoute(top, nullptr);
}

void ViewRoot::showSnackLayer(WidgetPtr content) {
  // Kept apart from routes_, so a snack bar does not become the top route and barrier taps still
  // reach the modal below it.
  snackLayer_ = std::make_unique<Route>(RouteKind::snackBar, std::move(content), false, Rect{}, std::nullopt, nullptr);
  mountRoute(*snackLayer_);
}

void ViewRoot::hideSnackLayer() {
  if (!snackLayer_) return;
  std::unique_ptr<Route> layer = std::move(snackLayer_);
  layer->root_->unmount();
  retired_.push_back(std::move(layer));
  scheduleFrame();
}

void ViewRoot::setLifecycleState(AppLifecycleState state) {
  if (state == lifecycle_) return;
  lifecycle_ = state;
  // Iterates over a copy because a callback may add or remove observers. One removed by an earlier
  // callback is skipped; one added meanwhile is not told of this change.
  std::vector<LifecycleObserver*> observers = observers_;
  for (LifecycleObserver* observer : observers) {
    if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) {
      observer->didChangeAppLifecycleState(state);
    }
  }
}

void ViewRoot::addLifecycleObserver(LifecycleObserver* observer) {
  if (std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) observers_.push_back(observer);
}

void ViewRoot::removeLifecycleObserver(LifecycleObserver* observer) { std::erase(observers_, observer); }

}  // namespace orvane::ui
