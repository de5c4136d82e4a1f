#include "ui/theme.h"

#include "ui/view_root.h"

namespace orvane::ui {

bool Theme::updateShouldNotify(const ScopeWidget& old) const {
  return !(static_cast<const Theme&>(old).data_ == data_);
}

const ThemeData& Theme::of(BuildContext& context) {
  if (auto* theme = context.dependOn<Theme>()) return theme->data();
  return context.root().theme();
}

const ThemeData& themeAt(const Element& element) {
  if (auto* theme = element.findAncestorWidget<Theme>()) return theme->data();
  return element.root().theme();
}

bool WindowScope::updateShouldNotify(const ScopeWidget& old) const {
  return static_cast<const WindowScope&>(old).size_ != size_;
}

Size WindowScope::sizeOf(BuildContext& context) {
  if (auto* scope = context.dependOn<WindowScope>()) return scope->size();
  return context.root().windowSize();
}

bool DefaultTextStyle::updateShouldNotify(const ScopeWidget& old) const {
  return !(static_cast<const DefaultTextStyle&>(old).style_ == style_);
}

TextStyle resolveTextStyle(const Element& element, const std::optional<TextStyle>& own) {
  const ThemeData& theme = themeAt(element);
  const auto* inherited = element.findAncestorWidget<DefaultTextStyle>();
  TextStyle style = own ? *own : inherited ? inherited->style() : theme.textTheme.bodyMedium;
  if (!style.color) {
    style.color = inherited && inherited->style().color ? *inherited->style().color : theme.colorScheme.onSurface;
  }
  return style;
}

Color foregroundColorAt(const Element& element) {
  const auto* inherited = element.findAncestorWidget<DefaultTextStyle>();
  if (inherited && inherited->style().color) return *inherited->style().color;
  return themeAt(element).colorScheme.onSurface;
}

}  // namespace orvane::ui
