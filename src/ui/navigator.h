// Modal routes: dialogs and menus stacked above the page, each ending with
// an optional result.
#pragma once

#include <any>
#include <optional>

#include "core/async/future.h"
#include "core/errors.h"
#include "ui/element.h"
#include "ui/route.h"
#include "ui/theme.h"
#include "ui/view_root.h"
#include "ui/widgets/builders.h"

namespace orvane::ui {

struct DialogOptions {
  // A tap outside the dialog closes it without a result.
  bool barrierDismissible = true;
};

class Navigator {
 public:
  // Shows the widget builder returns as a modal dialog above everything;
  // completes with the value it is closed with (none when closed without
  // one). The dialog takes the theme of context.
  template <typename T>
  static Future<std::optional<T>> showDialog(BuildContext& context, WidgetBuilder builder,
                                             DialogOptions options = {}) {
    return push<T>(context, RouteKind::dialog, make<Builder>(std::move(builder)), options.barrierDismissible, {});
  }

  // A menu opened below anchor; a tap outside closes it without a result.
  template <typename T>
  static Future<std::optional<T>> showMenu(BuildContext& context, Rect anchor, WidgetBuilder builder) {
    return push<T>(context, RouteKind::menu, make<Builder>(std::move(builder)), true, anchor);
  }

  // Closes the modal route that holds context; StateError for the page.
  static void pop(BuildContext& context) { close(context, nullptr); }
  template <typename T>
  static void pop(BuildContext& context, T value) {
    std::any boxed(std::move(value));
    close(context, &boxed);
  }

  // Whether context's route is the topmost one.
  static bool isCurrent(BuildContext& context) { return &context.root().topRoute() == &context.route(); }

 private:
  template <typename T>
  static Future<std::optional<T>> push(BuildContext& context, RouteKind kind, WidgetPtr content,
                                       bool barrierDismissible, Rect anchor) {
    Completer<std::optional<T>> completer;
    auto completion = [completer](std::any* value) {
      if (!value) return completer.complete(std::optional<T>());
      if (auto* typed = std::any_cast<T>(value)) return completer.complete(std::optional<T>(std::move(*typed)));
      completer.completeError(ArgumentError("The route was closed with a value of another type"));
    };
    context.root().pushModal(kind, std::move(content), barrierDismissible, anchor, themeToCapture(context), completion);
    return completer.future();
  }

  // A theme placed inside the page (not the window's) goes with the dialogs
  // opened below it; otherwise dialogs follow the window's theme.
  static std::optional<ThemeData> themeToCapture(BuildContext& context) {
    const Theme* nearest = context.findAncestorWidget<Theme>();
    // The frame's animated theme places the route's Theme right below it.
    Element* placed = context.route().rootElement();
    for (int depth = 0; depth < 2 && placed; ++depth) placed = placed->childCount() ? &placed->childAt(0) : nullptr;
    const Theme* routeTheme = placed ? placed->widgetAs<Theme>() : nullptr;
    if (!nearest || (nearest == routeTheme && !context.route().capturedTheme())) return std::nullopt;
    return nearest->data();
  }

  static void close(BuildContext& context, std::any* value) {
    if (!context.route().isModal()) throw StateError("The page cannot be closed");
    context.root().closeRoute(context.route(), value);
  }
};

}  // namespace orvane::ui
