#include "native/shell/renderer/font_set.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/errors.h"

namespace orvane::shell {
namespace {

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// Latin, punctuation (dashes, ellipsis, quotes) and the symbol blocks the
// icons are drawn from.
constexpr ImWchar kTextRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2100, 0x214F, 0};
constexpr ImWchar kSymbolRanges[] = {0x2190, 0x21FF, 0x2300, 0x23FF, 0x25A0, 0x27BF, 0x27F0, 0x27FF, 0};

std::size_t codePoints(const char* begin, const char* end) {
  return static_cast<std::size_t>(
      std::count_if(begin, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

FontSet::FontSet() {
  for (const char* path : {kRegular, kBold}) {
    if (!std::filesystem::exists(path)) throw FileSystemException("Missing font", path);
  }
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(kTextRanges);
  builder.AddRanges(kSymbolRanges);
  builder.BuildRanges(&ranges_);
  ImFontGlyphRangesBuilder boldBuilder;
  boldBuilder.AddRanges(kTextRanges);
  boldBuilder.BuildRanges(&boldRanges_);

  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  for (float size : {12.0f, 14.0f, 16.0f, 24.0f, 32.0f}) {
    fonts_.push_back({size, false, io.Fonts->AddFontFromFileTTF(kRegular, size, &config, ranges_.Data)});
  }
  for (float size : {14.0f, 16.0f, 24.0f, 32.0f}) {
    fonts_.push_back({size, true, io.Fonts->AddFontFromFileTTF(kBold, size, &config, boldRanges_.Data)});
  }
  io.Fonts->Build();
}

FontChoice FontSet::choose(const ui::TextStyle& style) const {
  const bool bold = style.weight == ui::FontWeight::bold;
  const Entry* best = nullptr;
  for (const auto& entry : fonts_) {
    if (entry.bold != bold) continue;
    // The smallest loaded size at least as large (scaling down stays sharp).
    if (entry.size >= style.fontSize && (!best || entry.size < best->size)) best = &entry;
  }
  if (!best) {
    for (const auto& entry : fonts_) {
      if (entry.bold == bold && (!best || entry.size > best->size)) best = &entry;
    }
  }
  return {best->font, static_cast<float>(style.fontSize)};
}

float FontSet::lineHeight(const ui::TextStyle& style) const { return std::ceil(static_cast<float>(style.fontSize) * 1.3f); }

std::vector<TextLine> FontSet::lines(std::string_view text, const ui::TextStyle& style, float maxWidth, bool wrap) const {
  FontChoice choice = choose(style);
  const float scale = choice.size / choice.font->FontSize;
  const float spacing = static_cast<float>(style.letterSpacing);
  auto widthOf = [&](const char* b, const char* e) {
    ImVec2 s = choice.font->CalcTextSizeA(choice.size, FLT_MAX, 0, b, e);
    return s.x + spacing * static_cast<float>(codePoints(b, e));
  };
  std::vector<TextLine> out;
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  while (true) {
    const char* newline = std::find(cursor, end, '\n');
    const char* paragraphEnd = newline;
    const char* p = cursor;
    do {
      const char* lineEnd = paragraphEnd;
      if (wrap && maxWidth < FLT_MAX && p < paragraphEnd) {
        lineEnd = choice.font->CalcWordWrapPositionA(scale, p, paragraphEnd, maxWidth);
        if (lineEnd == p) lineEnd = std::min(paragraphEnd, p + 1);
      }
      const char* trimmed = lineEnd;
      while (trimmed > p && trimmed[-1] == ' ') --trimmed;
      out.push_back({p, trimmed, widthOf(p, trimmed)});
      p = lineEnd;
      while (p < paragraphEnd && *p == ' ') ++p;
    } while (p < paragraphEnd);
    if (newline == end) break;
    cursor = newline + 1;
  }
  return out;
}

ui::Size ImGuiTextMeasurer::measure(std::string_view text, const ui::TextStyle& style, double maxWidth, int maxLines,
                                    bool softWrap) const {
  float limit = maxWidth < ui::kInfinity ? static_cast<float>(maxWidth) : FLT_MAX;
  auto lines = fonts_.lines(text, style, limit, softWrap);
  std::size_t count = lines.size();
  if (maxLines > 0) count = std::min(count, static_cast<std::size_t>(maxLines));
  float width = 0;
  for (std::size_t i = 0; i < count; ++i) width = std::max(width, lines[i].width);
  return {std::min<double>(std::ceil(width), maxWidth), fonts_.lineHeight(style) * static_cast<double>(count)};
}

}  // namespace orvane::shell
