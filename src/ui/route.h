// One layer of the screen: the home page, a modal dialog or menu, or the
// snack bar. Modal routes stack above the page and end with a result.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>

#include "ui/geometry.h"
#include "ui/theme_data.h"
#include "ui/widget.h"

namespace orvane::ui {

class Element;

enum class RouteKind { page, dialog, menu, snackBar };

class Route {
 public:
  // Receives the value the route was closed with (nullptr: none).
  using Completion = std::function<void(std::any*)>;

  Route(RouteKind kind, WidgetPtr content, bool barrierDismissible, Rect anchor,
        std::optional<ThemeData> theme, Completion completion);
  Route(const Route&) = delete;
  Route& operator=(const Route&) = delete;
  ~Route();

  RouteKind kind() const { return kind_; }
  bool isModal() const { return kind_ == RouteKind::dialog || kind_ == RouteKind::menu; }
  bool barrierDismissible() const { return barrierDismissible_; }
  // The theme it was opened with, when not the window's.
  const std::optional<ThemeData>& capturedTheme() const { return theme_; }
  // Menus open below this rectangle.
  const Rect& anchor() const { return anchor_; }
  // The route's whole tree (its frame fills the window).
  Element* rootElement() const { return root_.get(); }
  // The part the route shows (the dialog box, the menu, the page); outside
  // it lies the barrier.
  Element* contentElement() const;

 private:
  friend class ViewRoot;
  RouteKind kind_;
  WidgetPtr content_;
  bool barrierDismissible_;
  Rect anchor_;
  std::optional<ThemeData> theme_;
  Completion completion_;
  std::unique_ptr<Element> root_;
};

}  // namespace orvane::ui
