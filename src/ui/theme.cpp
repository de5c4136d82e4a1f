/*
 * Resolves the theme, window size and text style in effect at a place in the tree. The nearest
 * enclosing scope wins, and the view root supplies theme and size where there is none. Theme::of
 * and WindowScope::sizeOf register a dependency, while themeAt, resolveTextStyle and
 * foregroundColorAt only look up ancestors. AnimatedTheme feeds a Theme with blended values,
 * rebuilding through setState as they change.
 */
#include "ui/theme.h"

#include "ui/animation.h"
#include "ui/view_root.h"

namespace orvane::ui {
namespace {

class AnimatedThemeState final : public State<AnimatedTheme> {
 public:
  void initState() override {
    // Created here because the state is constructed without its widget, so widget() can't be read
    // in a constructor.
    theme_.emplace(widget().data(), widget().duration(), &lerpTheme, [this] { setState(); });
  }
  void didUpdateWidget(const AnimatedTheme&) override {
    // Set first, so that the blend started next runs with the new duration.
    theme_->setDuration(widget().duration());
    theme_->animateTo(widget().data());
  }
  // Dropped on disposal, since a later callback would call setState, which then throws.
  void dispose() override { theme_.reset(); }
  WidgetPtr build(BuildContext&) override { return make<Theme>(theme_->value(), widget().child()); }

 private:
  std::optional<AnimatedValue<ThemeData>> theme_;
};

}  // namespace

std::shared_ptr<StateBase> AnimatedTheme::createState() const { return std::make_shared<AnimatedThemeState>(); }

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
  // Styles aren't merged field by field: an own style of size 14 without a colour, under an
  // inherited red one of size 20, gives size 14 in red.
  TextStyle style = own ? *own : inherited ? inherited->style() : theme.textTheme.bodyMedium;
  if (!style.color) {
    style.color = inherited && inherited->style().color ? *inherited->style().color : theme.colorScheme.onSurface;
  }
  return style;
}

Color foregroundColorAt(const Element& element) {
  const auto* inherited = element.findAncestorWidget<DefaultTextStyle>();
  // Only the nearest DefaultTextStyle is asked; if it has no colour, one further up is not
  // consulted.
  if (inherited && inherited->style().color) return *inherited->style().color;
  return themeAt(element).colorScheme.onSurface;
}

}  // namespace orvane::ui
