// Scopes every widget reads: the theme, the window size and the default
// style of text and icons.
#pragma once

#include <optional>

#include "core/async/loop.h"
#include "ui/element.h"
#include "ui/theme_data.h"
#include "ui/widget.h"

namespace orvane::ui {

class Theme final : public ScopeWidget {
 public:
  Theme(ThemeData data, WidgetPtr child, Key key = {}) : ScopeWidget(std::move(key), std::move(child)), data_(std::move(data)) {}
  const ThemeData& data() const { return data_; }
  bool updateShouldNotify(const ScopeWidget& old) const override;

  // The nearest theme (the window's when none is placed); context is rebuilt
  // when it changes.
  static const ThemeData& of(BuildContext& context);

 private:
  ThemeData data_;
};

// Places data as the Theme below it; a new data blends into it from the
// theme shown until then over duration (zero: at once).
class AnimatedTheme final : public StatefulWidget {
 public:
  AnimatedTheme(ThemeData data, Duration duration, WidgetPtr child)
      : data_(std::move(data)), duration_(duration), child_(std::move(child)) {}
  const ThemeData& data() const { return data_; }
  Duration duration() const { return duration_; }
  const WidgetPtr& child() const { return child_; }
  std::shared_ptr<StateBase> createState() const override;

 private:
  ThemeData data_;
  Duration duration_;
  WidgetPtr child_;
};

// The theme in effect at element, without a dependency (layout and painting).
const ThemeData& themeAt(const Element& element);

class WindowScope final : public ScopeWidget {
 public:
  WindowScope(Size size, WidgetPtr child) : ScopeWidget({}, std::move(child)), size_(size) {}
  Size size() const { return size_; }
  bool updateShouldNotify(const ScopeWidget& old) const override;

  // The window's size; context is rebuilt when it changes.
  static Size sizeOf(BuildContext& context);

 private:
  Size size_;
};

// The style of Text and the colour of Icons below that set none themselves.
class DefaultTextStyle final : public ScopeWidget {
 public:
  DefaultTextStyle(TextStyle style, WidgetPtr child, Key key = {})
      : ScopeWidget(std::move(key), std::move(child)), style_(style) {}
  const TextStyle& style() const { return style_; }
  bool updateShouldNotify(const ScopeWidget& old) const override;

 private:
  TextStyle style_;
};

// The style a Text at element is drawn with: its own fields first, then the
// nearest DefaultTextStyle, then the theme's body text on its surface colour.
TextStyle resolveTextStyle(const Element& element, const std::optional<TextStyle>& own);
// The colour of foreground marks (icons) at element.
Color foregroundColorAt(const Element& element);

}  // namespace orvane::ui
