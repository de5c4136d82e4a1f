/*
 * Builds cards, chips, dividers and banners out of containers, rows, columns and text. None of
 * them keeps state: each build reads its colours from the theme around it and its content from
 * props_, so a changed theme or property shows with the next build.
 */
#include "ui/widgets/surfaces.h"

#include "ui/theme.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::ui {

// The margin lies outside the coloured surface and the padding inside it. A colour in the props
// wins over the theme's card colour.
WidgetPtr Card::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  return padding(props_.margin, container({.padding = props_.padding,
                                           .decoration = {.color = props_.color.value_or(theme.cardColor),
                                                          .radius = theme.cardRadius,
                                                          .elevation = theme.cardElevation},
                                           .child = props_.child}));
}

WidgetPtr Chip::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  const ColorScheme& cs = theme.colorScheme;
  std::vector<WidgetPtr> content;
  // Without an icon the label is the only child, so no gap is left before it.
  if (props_.icon) content.push_back(icon(*props_.icon, {.size = 18, .color = cs.primary}));
  content.push_back(text(props_.label, {.style = theme.textTheme.labelLarge.withColor(cs.onSurfaceVariant), .maxLines = 1}));
  return container({.padding = EdgeInsets::symmetric(12, 6),
                    .decoration = {.borderColor = cs.outlineVariant, .radius = 8},
                    .child = row({.mainAxisSize = MainAxisSize::min, .spacing = 8, .children = std::move(content)})});
}

WidgetPtr Divider::build(BuildContext& context) const {
  Color color = Theme::of(context).colorScheme.outlineVariant;
  if (props_.axis == Axis::horizontal) {
    return sizedBox(std::nullopt, props_.extent,
                    center(container({.decoration = {.color = color}, .height = props_.thickness})));
  }
  return sizedBox(props_.extent, std::nullopt,
                  center(container({.decoration = {.color = color}, .width = props_.thickness})));
}

WidgetPtr Banner::build(BuildContext& context) const {
  const ThemeData& theme = Theme::of(context);
  const ColorScheme& cs = theme.colorScheme;
  // Expanded so that the message takes the width beside the icon and wraps there.
  WidgetPtr message = expanded(text(props_.text, {.style = theme.textTheme.bodyMedium.withColor(cs.onSurface)}));
  WidgetPtr top = row({.spacing = 16,
                       .children = {props_.icon ? icon(*props_.icon, {.color = cs.primary}) : nullptr, message}});
  // Null rather than an empty row, so no childless row is laid out below the text.
  WidgetPtr actions = props_.actions.empty()
                          ? nullptr
                          : row({.mainAxisAlignment = MainAxisAlignment::end, .spacing = 8, .children = props_.actions});
  return padding(EdgeInsets::all(4),
                 container({.padding = {16, 12, 8, 8},
                            .decoration = {.color = cs.surfaceContainerHigh, .radius = theme.cardRadius},
                            .child = column({.crossAxisAlignment = CrossAxisAlignment::stretch,
                                             .mainAxisSize = MainAxisSize::min,
                                             .spacing = 8,
                                             .children = {top, actions}})}));
}

}  // namespace orvane::ui
