/*
 * Builds the two provider buttons from one shared face. Each public function returns a builder
 * that reads the theme's brightness when it is built, picks the colours and passes them on with
 * the action and the label. Whether the action is empty decides between the full and the dimmed
 * look.
 */
#include "account_ui/screens/provider_buttons.h"

#include "ui/theme.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/tappable.h"
#include "ui/widgets/text.h"

namespace orvane::account_ui {

namespace {

// The colours at full strength; no border colour means that no border is drawn.
struct Look {
  ui::Color background;
  ui::Color foreground;
  std::optional<ui::Color> border;
};

ui::WidgetPtr providerButton(std::function<void()> onPressed, std::string label, Look look) {
  // Read before onPressed is moved into the tappable below, since a moved-from function no longer
  // tells whether there was an action.
  const bool enabled = static_cast<bool>(onPressed);
  // A disabled button keeps its look at reduced strength.
  const auto dim = [enabled](ui::Color c) { return enabled ? c : c.withOpacity(0.45); };
  auto face = ui::container(
      {.decoration = {.color = dim(look.background),
                      .borderColor = look.border ? std::optional(dim(*look.border)) : std::nullopt,
                      .radius = 8},
       .width = kProviderButtonWidth,
       .height = kProviderButtonHeight,
       .child = ui::center(ui::text(label, {.style = ui::TextStyle{16, ui::FontWeight::medium, dim(look.foreground)},
                                            .maxLines = 1,
                                            .align = ui::TextAlign::center}))});
  return ui::center(ui::tappable(
      {.onTap = std::move(onPressed), .radius = 8, .semanticLabel = label, .child = std::move(face)}));
}

}  // namespace

ui::WidgetPtr appleAuthenticationButton(std::function<void()> onPressed, std::string label) {
  // The builder may run again, for instance after a theme change, so it keeps the action and the
  // label and passes copies to each build.
  return ui::builder([onPressed = std::move(onPressed), label = std::move(label)](ui::BuildContext& context) {
    const bool dark = ui::Theme::of(context).brightness() == ui::Brightness::dark;
    const ui::Color black = ui::Color{0xFF000000};
    const ui::Color white = ui::Color{0xFFFFFFFF};
    return providerButton(onPressed, label, dark ? Look{white, black, std::nullopt} : Look{black, white, std::nullopt});
  });
}

ui::WidgetPtr googleAuthenticationButton(std::function<void()> onPressed, std::string label) {
  return ui::builder([onPressed = std::move(onPressed), label = std::move(label)](ui::BuildContext& context) {
    const bool dark = ui::Theme::of(context).brightness() == ui::Brightness::dark;
    // The order is background, text, border. Both looks have a border, unlike the Apple button,
    // which relies on its contrast with the theme.
    const Look look = dark ? Look{ui::Color{0xFF131314}, ui::Color{0xFFE3E3E3},
                                  ui::Color{0xFF8E918F}}
                           : Look{ui::Color{0xFFFFFFFF}, ui::Color{0xFF1F1F1F},
                                  ui::Color{0xFF747775}};
    return providerButton(onPressed, label, look);
  });
}

}  // namespace orvane::account_ui
