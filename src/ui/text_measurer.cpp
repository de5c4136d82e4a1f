/*
 * Estimates text size without fonts. Newlines split the text into paragraphs, words fill each
 * paragraph's lines, and the widest line and the line count give the size.
 */
#include "ui/text_measurer.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvane::ui {
namespace {

std::size_t codePoints(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // UTF-8 continuation bytes have the form 10xxxxxx; counting the others counts code points.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

}  // namespace

Size ApproximateTextMeasurer::measure(std::string_view text, const TextStyle& style, double maxWidth,
                                      int maxLines, bool softWrap) const {
  const double advance = style.fontSize * 0.55 + style.letterSpacing;
  const double lineHeight = std::ceil(style.fontSize * 1.4);
  std::vector<double> lines;
  std::size_t start = 0;
  // The <= gives an empty text, or one ending in a newline, a last line of width 0, so max_element
  // below always has an element.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view paragraph = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    double line = 0;
    std::size_t wordStart = 0;
    bool any = false;
    while (wordStart <= paragraph.size()) {
      std::size_t space = paragraph.find(' ', wordStart);
      std::string_view word = paragraph.substr(wordStart, space == paragraph.npos ? paragraph.npos : space - wordStart);
      double w = codePoints(word) * advance;
      double withSpace = any ? line + advance + w : w;
      // The first word of a paragraph never wraps, even when wider than maxWidth; the result's
      // width is clamped instead.
      if (softWrap && any && withSpace > maxWidth) {
        lines.push_back(line);
        line = w;
      } else {
        line = withSpace;
      }
      any = true;
      if (space == paragraph.npos) break;
      wordStart = space + 1;
    }
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Cut before the width is taken, so dropped lines don't widen the result.
  if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) lines.resize(maxLines);
  double width = *std::max_element(lines.begin(), lines.end());
  return {std::min(std::ceil(width), maxWidth), lineHeight * lines.size()};
}

}  // namespace orvane::ui
