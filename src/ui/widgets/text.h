// A run of text in one style.
#pragma once

#include <optional>
#include <string>

#include "ui/text_style.h"
#include "ui/widget.h"

namespace orvane::ui {

enum class TextAlign { start, center, end };

struct TextProps {
  Key key{};
  std::optional<TextStyle> style{};
  // 0: no limit; the last line kept ends with an ellipsis when cut.
  int maxLines = 0;
  TextAlign align = TextAlign::start;
  bool softWrap = true;
  // The user may select and copy it.
  bool selectable = false;
  std::string semanticLabel{};
  // Assistive technology reads it out whenever it appears or changes.
  bool liveRegion = false;
};

class Text final : public RenderWidget {
 public:
  Text(std::string text, TextProps props = {}) : RenderWidget(props.key), text_(std::move(text)), props_(std::move(props)) {}
  const std::string& text() const { return text_; }
  const TextProps& props() const { return props_; }
  const std::string* textContent() const override { return &text_; }
  const std::string* semanticLabel() const override {
    return props_.semanticLabel.empty() ? nullptr : &props_.semanticLabel;
  }
  Size layout(Element& self, const Constraints& constraints) const override;

 private:
  std::string text_;
  TextProps props_;
};

inline WidgetPtr text(std::string value, TextProps props = {}) {
  return make<Text>(std::move(value), std::move(props));
}

}  // namespace orvane::ui
