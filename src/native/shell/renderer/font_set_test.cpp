/*
 * Checks text wrapping, glyph coverage and text measuring on fonts loaded into a real atlas. The
 * fixture gives each test its own ImGui context and its own FontSet, so no state passes between
 * tests. The icon test joins the icon table to the loaded icon font, so it fails when either side
 * lacks an entry the other expects.
 */
#include "native/shell/renderer/font_set.h"

#include <gtest/gtest.h>

#include <set>

#include "native/shell/renderer/icon_glyphs.h"

namespace orvane::shell {
namespace {

// Fonts need an ImGui context, but no window or GL.
class FontSetTest : public ::testing::Test {
 protected:
  FontSetTest() : context_(ImGui::CreateContext()), fonts_() {}
  ~FontSetTest() override { ImGui::DestroyContext(context_); }

  // A TextLine holds bare pointers, so the text is copied out to compare by content.
  std::vector<std::string> lineTexts(std::string_view text, const ui::TextStyle& style, float width, bool wrap) {
    std::vector<std::string> out;
    for (const auto& line : fonts_.lines(text, style, width, wrap)) out.emplace_back(line.begin, line.end);
    return out;
  }

  // Must stay declared before fonts_: members are built in this order, and FontSet loads into the
  // current context's atlas.
  ImGuiContext* context_;
  FontSet fonts_;
};

TEST_F(FontSetTest, LinesBreakAtNewlinesAndWrapBetweenWords) {
  ui::TextStyle style{14};
  EXPECT_EQ(lineTexts("one\ntwo", style, FLT_MAX, true), (std::vector<std::string>{"one", "two"}));
  // The wrap width comes from a measured word, so the test doesn't depend on exact font metrics.
  // One and a half times "Remote" holds that word but not "Remote access".
  float oneWord = fonts_.lines("Remote", style, FLT_MAX, false).front().width;
  auto wrapped = lineTexts("Remote access is on", style, oneWord * 1.5f, true);
  EXPECT_EQ(wrapped.front(), "Remote");
  EXPECT_GT(wrapped.size(), 2u);
  EXPECT_EQ(lineTexts("Remote access is on", style, oneWord * 1.5f, false).size(), 1u);
}

TEST_F(FontSetTest, PunctuationHasGlyphs) {
  FontChoice choice = fonts_.choose(ui::TextStyle{16});
  for (ImWchar c : {ImWchar(0x2013), ImWchar(0x2026), ImWchar(0x2019), ImWchar(0x00B7), ImWchar(0x00E9)}) {
    // The lookup without fallback returns null for a missing glyph, where the ordinary one would
    // hand back a substitute and hide the gap.
    const ImFontGlyph* glyph = choice.font->FindGlyphNoFallback(c);
    ASSERT_NE(glyph, nullptr) << std::hex << c;
    EXPECT_TRUE(glyph->Visible) << std::hex << c;
  }
}

// Every icon the screens can name is a glyph of the icon font at every size
// an icon is drawn, and no two icons look the same.
TEST_F(FontSetTest, EveryIconKindIsItsOwnGlyphOfTheIconFont) {
  std::set<char32_t> seen;
  for (int kind = 0; kind <= static_cast<int>(ui::kLastIconKind); ++kind) {
    const char32_t code = iconCodePoint(static_cast<ui::IconKind>(kind));
    // A kind left out of the table gets the code of the close icon, so it shows up here as a
    // repeat.
    EXPECT_TRUE(seen.insert(code).second) << "icon " << kind << " repeats " << std::hex << static_cast<unsigned>(code);
    for (double size : {16.0, 24.0, 48.0}) {
      const ImFontGlyph* glyph = fonts_.chooseIcon(size).font->FindGlyphNoFallback(static_cast<ImWchar>(code));
      ASSERT_NE(glyph, nullptr) << "icon " << kind << " at " << size;
      EXPECT_TRUE(glyph->Visible) << "icon " << kind << " at " << size;
    }
  }
}

TEST_F(FontSetTest, MeasuringFollowsSizeSpacingAndLineLimits) {
  ImGuiTextMeasurer measurer(fonts_);
  ui::Size small = measurer.measure("ABCD-1234", ui::TextStyle{14}, ui::kInfinity, 0, true);
  ui::Size large = measurer.measure("ABCD-1234", ui::TextStyle{28}, ui::kInfinity, 0, true);
  ui::Size spaced = measurer.measure("ABCD-1234", ui::TextStyle{14}.withLetterSpacing(4), ui::kInfinity, 0, true);
  EXPECT_NEAR(large.width, small.width * 2, small.width * 0.1);
  // Nine characters at 4 points each add 36, so the last character is followed by spacing too.
  EXPECT_NEAR(spaced.width, small.width + 9 * 4, 1.5);
  ui::Size three = measurer.measure("a\nb\nc", ui::TextStyle{14}, ui::kInfinity, 0, true);
  ui::Size two = measurer.measure("a\nb\nc", ui::TextStyle{14}, ui::kInfinity, 2, true);
  EXPECT_NEAR(two.height, three.height * 2 / 3, 0.01);
  // A run with no spaces gives no word break, yet the reported width must still stay within the
  // limit.
  EXPECT_LE(measurer.measure(std::string(300, 'x'), ui::TextStyle{14}, 100, 1, true).width, 100);
}

}  // namespace
}  // namespace orvane::shell
