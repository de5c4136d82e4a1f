// Measures laid-out text. The renderer supplies one backed by its fonts; the
// approximate one keeps layout meaningful headless.
#pragma once

#include <string_view>

#include "ui/geometry.h"
#include "ui/text_style.h"

namespace orvane::ui {

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size of text wrapped at maxWidth (when softWrap) and cut to maxLines
  // (0: no limit).
  virtual Size measure(std::string_view text, const TextStyle& style, double maxWidth, int maxLines,
                       bool softWrap) const = 0;
};

// Every code point 0.55 em wide (plus letter spacing), lines 1.4 em high,
// wrapping between words.
class ApproximateTextMeasurer final : public TextMeasurer {
 public:
  Size measure(std::string_view text, const TextStyle& style, double maxWidth, int maxLines,
               bool softWrap) const override;
};

}  // namespace orvane::ui
