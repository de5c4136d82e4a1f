/*
 * Loads the text and icon fonts into the ImGui atlas at a few fixed sizes, then picks a font for
 * each style and splits text into measured lines. The constructor needs a current ImGui context
 * and does all the loading; the other methods only read its entries. ImGuiTextMeasurer builds on
 * lines() and lineHeight(), so the sizes it reports follow the same line breaks that lines()
 * returns.
 */
#include "native/shell/renderer/font_set.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "core/errors.h"
#include "native/shell/renderer/icon_glyphs.h"

namespace orvane::shell {
namespace {

constexpr const char* kRegular = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
constexpr const char* kIcons = "/usr/share/fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf";

// Latin and punctuation (dashes, ellipsis, quotes).
constexpr ImWchar kTextRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x20A0, 0x20BF, 0x2100, 0x214F, 0};

// The sizes baked into the atlas: each style is drawn from the smallest at
// least as large, scaled down (the theme's 11 and 12 from 14, 22 from 24).
// Every size adds to the atlas texture, so only the sizes the screens use.
constexpr float kRegularSizes[] = {14, 16, 24};
constexpr float kBoldSizes[] = {24};
constexpr float kIconSizes[] = {24, 48};

// Counts the bytes that do not continue a UTF-8 sequence: "é" is C3 A9, and only C3 counts, which
// makes 1.
std::size_t codePoints(const char* begin, const char* end) {
  return static_cast<std::size_t>(
      std::count_if(begin, end, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

FontSet::FontSet() {
  // Checked first, so that a missing file ends in an exception naming its path before ImGui is
  // asked to load it.
  for (const char* path : {kRegular, kBold, kIcons}) {
    if (!std::filesystem::exists(path)) throw FileSystemException("Missing font", path);
  }
  ImFontGlyphRangesBuilder icons;
  // Relies on the icon kinds being numbered without gaps from 0 to kLastIconKind; a kind past that
  // end would get no glyph in the atlas.
  for (int kind = 0; kind <= static_cast<int>(ui::kLastIconKind); ++kind) {
    icons.AddChar(static_cast<ImWchar>(iconCodePoint(static_cast<ui::IconKind>(kind))));
  }
  // A member rather than a local, because ImGui keeps the pointer to the ranges and reads it when
  // the atlas is built.
  icons.BuildRanges(&iconRanges_);

  ImGuiIO& io = ImGui::GetIO();
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  for (float size : kRegularSizes) {
    fonts_.push_back({size, false, io.Fonts->AddFontFromFileTTF(kRegular, size, &config, kTextRanges)});
  }
  for (float size : kBoldSizes) {
    fonts_.push_back({size, true, io.Fonts->AddFontFromFileTTF(kBold, size, &config, kTextRanges)});
  }
  for (float size : kIconSizes) {
    iconFonts_.push_back({size, false, io.Fonts->AddFontFromFileTTF(kIcons, size, &config, iconRanges_.Data)});
  }
  // Rows of glyphs, not a power of two: the texture is no taller than its
  // glyphs need.
  io.Fonts->Flags |= ImFontAtlasFlags_NoPowerOfTwoHeight;
  io.Fonts->Build();
}

namespace {

// The smallest entry at least as large as size (scaling down stays sharp),
// else the largest.
const FontSet::Entry* nearestAbove(const std::vector<FontSet::Entry>& entries, bool bold, double size) {
  // With regular sizes 14, 16 and 24, a request for 15 gives 16, and one for 30 finds nothing
  // large enough and gives 24. The result is null only if no entry has the wanted weight.
  const FontSet::Entry* best = nullptr;
  for (const auto& entry : entries) {
    if (entry.bold == bold && entry.size >= size && (!best || entry.size < best->size)) best = &entry;
  }
  if (best) return best;
  for (const auto& entry : entries) {
    if (entry.bold == bold && (!best || entry.size > best->size)) best = &entry;
  }
  return best;
}

}  // namespace

FontChoice FontSet::choose(const ui::TextStyle& style) const {
  const Entry* entry = nearestAbove(fonts_, style.weight == ui::FontWeight::bold, style.fontSize);
  // The size returned is the one asked for, not the baked one: style size 11 gives the font baked
  // at 14, to be drawn at 11.
  return {entry->font, static_cast<float>(style.fontSize)};
}

FontChoice FontSet::chooseIcon(double size) const {
  return {nearestAbove(iconFonts_, false, size)->font, static_cast<float>(size)};
}

// Rounded up to whole pixels: size 14 gives 18.2, so 19.
float FontSet::lineHeight(const ui::TextStyle& style) const { return std::ceil(static_cast<float>(style.fontSize) * 1.3f); }

// The lines point into text and copy nothing, so the caller must keep its characters alive as long
// as the result.
std::vector<TextLine> FontSet::lines(std::string_view text, const ui::TextStyle& style, float maxWidth, bool wrap) const {
  FontChoice choice = choose(style);
  const float scale = choice.size / choice.font->FontSize;
  const float spacing = static_cast<float>(style.letterSpacing);
  // Letter spacing is added after each code point, the last included: three at 0.5 add 1.5.
  auto widthOf = [&](const char* b, const char* e) {
    ImVec2 s = choice.font->CalcTextSizeA(choice.size, FLT_MAX, 0, b, e);
    return s.x + spacing * static_cast<float>(codePoints(b, e));
  };
  std::vector<TextLine> out;
  const char* cursor = text.data();
  const char* end = text.data() + text.size();
  // One pass per paragraph. The inner loop runs at least once, so an empty paragraph still gives a
  // line: "a\n\nb" makes three, and "a\n" makes two.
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
      // Spaces at the end of a line are left out of its width, and those after a break are
      // skipped, so a wrapped line does not start with them. Spaces that open a paragraph stay.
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
  // An unbounded width becomes FLT_MAX, which lines() takes as no wrapping.
  float limit = maxWidth < ui::kInfinity ? static_cast<float>(maxWidth) : FLT_MAX;
  auto lines = fonts_.lines(text, style, limit, softWrap);
  std::size_t count = lines.size();
  // Zero or less means no limit. Lines past the limit add neither width nor height.
  if (maxLines > 0) count = std::min(count, static_cast<std::size_t>(maxLines));
  float width = 0;
  for (std::size_t i = 0; i < count; ++i) width = std::max(width, lines[i].width);
  // The width is rounded up but never exceeds maxWidth: 40.2 becomes 41, or 40.5 if that is the
  // limit.
  return {std::min<double>(std::ceil(width), maxWidth), fonts_.lineHeight(style) * static_cast<double>(count)};
}

}  // namespace orvane::shell
