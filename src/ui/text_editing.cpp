/*
 * Stores a field's text and builds the filters that rewrite an edit. Filters chain by passing
 * one's result to the next as its after text. They work on whole code points, so a multi-byte
 * character is kept or dropped in full.
 */
#include "ui/text_editing.h"

#include "core/text.h"

namespace orvane::ui {
namespace {

// Decodes UTF-8 that is known to be valid (it comes from an edit of valid text).
template <typename Fn>
void forEachCodePoint(const std::string& text, Fn fn) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    length = std::min(length, text.size() - i);
    // Masks off the length bits of the lead byte: for 0xF0 the length is 4 and 0x7F >> 4 is 0x07,
    // leaving three payload bits.
    char32_t cp = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    fn(cp, std::string_view(text).substr(i, length));
    i += length;
  }
}

}  // namespace

void TextEditingController::setText(std::string text) {
  // A listener that sets the same text again stops here instead of notifying without end.
  if (text == text_) return;
  text_ = std::move(text);
  notifyListeners();
}

namespace filters {

TextInputFilter digitsOnly() {
  return allowCodePoints([](char32_t c) { return c >= U'0' && c <= U'9'; });
}

TextInputFilter allowCodePoints(std::function<bool(char32_t)> allowed) {
  return [allowed = std::move(allowed)](const std::string&, const std::string& after) {
    std::string kept;
    forEachCodePoint(after, [&](char32_t cp, std::string_view bytes) {
      if (allowed(cp)) kept.append(bytes);
    });
    return kept;
  };
}

TextInputFilter singleLine() {
  return allowCodePoints([](char32_t c) { return c != U'\n' && c != U'\r'; });
}

TextInputFilter lengthLimit(std::size_t maxLength) {
  return [maxLength](const std::string& before, const std::string& after) {
    if (utf16Length(after) <= maxLength) return after;
    // An empty before, or one already over the limit, falls through to the cut below.
    if (utf16Length(before) <= maxLength && !before.empty()) return before;
    std::string kept;
    std::size_t units = 0;
    bool full = false;
    forEachCodePoint(after, [&](char32_t cp, std::string_view bytes) {
      std::size_t add = cp > 0xFFFF ? 2 : 1;
      // Stays set after the first code point that doesn't fit, so the result is a prefix: with
      // limit 2, "a", a two-unit emoji and "b" give "a", not "ab".
      full = full || units + add > maxLength;
      if (full) return;
      units += add;
      kept.append(bytes);
    });
    return kept;
  };
}

}  // namespace filters

}  // namespace orvane::ui
