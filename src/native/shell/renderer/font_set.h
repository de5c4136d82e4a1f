// The DejaVu fonts and the Material Design icon font in the ImGui atlas,
// chosen by size and weight, and the text measurer the layout uses while
// the window is open.
#pragma once

#include <string_view>
#include <vector>

#include <imgui.h>

#include "ui/text_measurer.h"
#include "ui/text_style.h"

namespace orvane::shell {

struct FontChoice {
  ImFont* font;
  // The size to draw at (the font is scaled to it).
  float size;
};

// One line of wrapped text: [begin, end) and its width in points.
struct TextLine {
  const char* begin;
  const char* end;
  float width;
};

class FontSet {
 public:
  // Loads the fonts into the current ImGui context's atlas and builds it.
  // FileSystemException when a font file is missing.
  FontSet();

  FontChoice choose(const ui::TextStyle& style) const;
  // The icon font, to draw icons size points tall.
  FontChoice chooseIcon(double size) const;
  // Splits text into lines wrapped at maxWidth (when wrap), honouring
  // newlines. Letter spacing is added per code point.
  std::vector<TextLine> lines(std::string_view text, const ui::TextStyle& style, float maxWidth, bool wrap) const;
  float lineHeight(const ui::TextStyle& style) const;

 struct Entry {
    float size;
    bool bold;
    ImFont* font;
  };

 private:
  std::vector<Entry> fonts_;
  std::vector<Entry> iconFonts_;
  ImVector<ImWchar> iconRanges_;
};

class ImGuiTextMeasurer final : public ui::TextMeasurer {
 public:
  explicit ImGuiTextMeasurer(const FontSet& fonts) : fonts_(fonts) {}
  ui::Size measure(std::string_view text, const ui::TextStyle& style, double maxWidth, int maxLines,
                   bool softWrap) const override;

 private:
  const FontSet& fonts_;
};

}  // namespace orvane::shell
