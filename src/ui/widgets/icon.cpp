/*
 * Translates an icon kind into one Unicode character through a plain switch, with a hollow square
 * as the fallback.
 */
#include "ui/widgets/icon.h"

namespace orvane::ui {

char32_t glyphOf(IconKind kind) {
  switch (kind) {
    case IconKind::accountCircle: return U'\u263B';
    case IconKind::check: return U'\u2713';
    case IconKind::close: return U'\u2715';
    case IconKind::cloudOff: return U'\u2601';
    case IconKind::cropFrame: return U'\u2318';
    // The same character as for error, so a glyph cannot be mapped back to one kind.
    case IconKind::delete_: return U'\u2716';
    case IconKind::deleteForever: return U'\u2718';
    case IconKind::description: return U'\u2630';
    case IconKind::devices: return U'\u25AD';
    case IconKind::email: return U'\u2709';
    case IconKind::error: return U'\u2716';
    case IconKind::info: return U'\u2139';
    case IconKind::laptop: return U'\u2328';
    case IconKind::lock: return U'\u25A2';
    case IconKind::logout: return U'\u279C';
    case IconKind::phone: return U'\u260E';
    case IconKind::phoneLock: return U'\u260F';
    case IconKind::refresh: return U'\u27F3';
    case IconKind::share: return U'\u27A6';
    case IconKind::tablet: return U'\u25AF';
    case IconKind::warning: return U'\u26A0';
    case IconKind::desktop: return U'\u25A3';
  }
  // Reached by qrCode, androidPhone and iPhone, which have no case above, and by values outside
  // the enum.
  return U'\u25A1';
}

}  // namespace orvane::ui
