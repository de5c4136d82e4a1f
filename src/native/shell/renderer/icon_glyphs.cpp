/*
 * Maps each icon kind to a code point with one switch, which the painter turns into UTF-8 and
 * draws as text in the icon font.
 */
#include "native/shell/renderer/icon_glyphs.h"

namespace orvane::shell {

// The trailing names are the font's own and can differ from the kind's, as with cropFrame and
// crop_free. The codes lie between 0xE000 and 0xEF6B, so they fit a 16-bit ImWchar and take three
// bytes in UTF-8. A new kind needs a case here with a code no other kind uses.
char32_t iconCodePoint(ui::IconKind kind) {
  switch (kind) {
    case ui::IconKind::accountCircle: return 0xE853;  // account_circle
    case ui::IconKind::check: return 0xE5CA;          // check
    case ui::IconKind::close: return 0xE5CD;          // close
    case ui::IconKind::cloudOff: return 0xE2C1;       // cloud_off
    case ui::IconKind::cropFrame: return 0xE3C2;      // crop_free
    case ui::IconKind::delete_: return 0xE872;        // delete
    case ui::IconKind::deleteForever: return 0xE92B;  // delete_forever
    case ui::IconKind::description: return 0xE873;    // description
    case ui::IconKind::devices: return 0xE1B1;        // devices
    case ui::IconKind::email: return 0xE0BE;          // email
    case ui::IconKind::error: return 0xE000;          // error
    case ui::IconKind::info: return 0xE88E;           // info
    case ui::IconKind::laptop: return 0xE31E;         // laptop
    case ui::IconKind::lock: return 0xE897;           // lock
    case ui::IconKind::logout: return 0xE9BA;         // logout
    case ui::IconKind::phone: return 0xE32C;          // smartphone
    case ui::IconKind::phoneLock: return 0xE0DC;      // phonelink_lock
    case ui::IconKind::refresh: return 0xE5D5;        // refresh
    case ui::IconKind::share: return 0xE80D;          // share
    case ui::IconKind::tablet: return 0xE32F;         // tablet
    case ui::IconKind::warning: return 0xE002;        // warning
    case ui::IconKind::desktop: return 0xE30B;        // desktop_mac
    case ui::IconKind::qrCode: return 0xEF6B;         // qr_code
    case ui::IconKind::androidPhone: return 0xE324;   // phone_android
    case ui::IconKind::iPhone: return 0xE325;         // phone_iphone
  }
  // Reached for a value with no case. The switch has no default, which lets a compiler warn about
  // a kind left out.
  return 0xE5CD;
}

}  // namespace orvane::shell
