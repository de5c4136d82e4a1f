/*
 * Translates what the phone sends into X keysyms: key codes through a fixed table, modifier flags
 * into the keys to hold with a key, and text into one keysym per character or line break. The
 * functions keep no state and post nothing. A key code or text that cannot be translated gives an
 * empty optional, which lets a caller refuse it before posting any event.
 */
#include "native/host_bridge/input/key_map.h"

#include <unordered_map>

#include "core/text.h"
#include "native/host_bridge/desktop/desktop.h"

namespace orvane::native {
namespace {

constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;

// Covers the range below 0x20, DEL, and 0x80 to 0x9f, which a test for low values alone would let
// through.
bool isControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f); }

// Latin-1 characters are their own keysyms; the rest of Unicode has
// keysyms of its own (0x01000000 plus the code point).
std::uint32_t keysymForCharacter(char32_t cp) {
  // The gap from 0x7f to 0x9f holds control characters, which textKeysyms has already refused. For
  // example, U+00E9 stays 0xe9.
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<std::uint32_t>(cp);
  // U+20AC becomes 0x010020ac.
  return 0x01000000u | static_cast<std::uint32_t>(cp);
}

}  // namespace

// Several codes may share a keysym: 0x37 and 0x3B both give 0xffe3, so a caller cannot get the
// code back from the result.
std::optional<std::uint32_t> keysymForKeyCode(std::uint32_t keyCode) {
  // Letters, digits and punctuation name their unshifted keysym; the rest
  // are the X keysyms of the same keys (XK_* values). The command keys are
  // the Control keys here, where the same shortcuts live.
  static const std::unordered_map<std::uint32_t, std::uint32_t> table = {
      {0x00, 'a'},     {0x01, 's'},     {0x02, 'd'},     {0x03, 'f'},     {0x04, 'h'},     {0x05, 'g'},
      {0x06, 'z'},     {0x07, 'x'},     {0x08, 'c'},     {0x09, 'v'},     {0x0A, 0xa7},    {0x0B, 'b'},
      {0x0C, 'q'},     {0x0D, 'w'},     {0x0E, 'e'},     {0x0F, 'r'},     {0x10, 'y'},     {0x11, 't'},
      {0x12, '1'},     {0x13, '2'},     {0x14, '3'},     {0x15, '4'},     {0x16, '6'},     {0x17, '5'},
      {0x18, '='},     {0x19, '9'},     {0x1A, '7'},     {0x1B, '-'},     {0x1C, '8'},     {0x1D, '0'},
      {0x1E, ']'},     {0x1F, 'o'},     {0x20, 'u'},     {0x21, '['},     {0x22, 'i'},     {0x23, 'p'},
      {0x24, 0xff0d},  {0x25, 'l'},     {0x26, 'j'},     {0x27, '\''},    {0x28, 'k'},     {0x29, ';'},
      {0x2A, '\\'},    {0x2B, ','},     {0x2C, '/'},     {0x2D, 'n'},     {0x2E, 'm'},     {0x2F, '.'},
      {0x30, 0xff09},  {0x31, ' '},     {0x32, '`'},     {0x33, 0xff08},  {0x34, 0xff8d},  {0x35, 0xff1b},
      {0x36, 0xffe4},  {0x37, 0xffe3},  {0x38, 0xffe1},  {0x39, 0xffe5},  {0x3A, 0xffe9},  {0x3B, 0xffe3},
      {0x3C, 0xffe2},  {0x3D, 0xffea},  {0x3E, 0xffe4},  {0x40, 0xffce},  {0x41, 0xffae},  {0x43, 0xffaa},
      {0x45, 0xffab},  {0x47, 0xff7f},  {0x48, 0x1008ff13}, {0x49, 0x1008ff11}, {0x4A, 0x1008ff12},
      {0x4B, 0xffaf},  {0x4C, 0xff8d},  {0x4E, 0xffad},  {0x4F, 0xffcf},  {0x50, 0xffd0},  {0x51, 0xffbd},
      {0x52, 0xffb0},  {0x53, 0xffb1},  {0x54, 0xffb2},  {0x55, 0xffb3},  {0x56, 0xffb4},  {0x57, 0xffb5},
      {0x58, 0xffb6},  {0x59, 0xffb7},  {0x5A, 0xffd1},  {0x5B, 0xffb8},  {0x5C, 0xffb9},  {0x60, 0xffc2},
      {0x61, 0xffc3},  {0x62, 0xffc4},  {0x63, 0xffc0},  {0x64, 0xffc5},  {0x65, 0xffc6},  {0x67, 0xffc8},
      {0x69, 0xffca},  {0x6A, 0xffcd},  {0x6B, 0xffcb},  {0x6D, 0xffc7},  {0x6F, 0xffc9},  {0x71, 0xffcc},
      {0x72, 0xff63},  {0x73, 0xff50},  {0x74, 0xff55},  {0x75, 0xffff},  {0x76, 0xffc1},  {0x77, 0xff57},
      {0x78, 0xffbf},  {0x79, 0xff56},  {0x7A, 0xffbe},  {0x7B, 0xff51},  {0x7C, 0xff53},  {0x7D, 0xff54},
      {0x7E, 0xff52},
  };
  auto it = table.find(keyCode);
  // Codes inside the accepted range can still lack an entry, such as 65535.
  if (it == table.end()) return std::nullopt;
  return it->second;
}

// Lists the keys to hold for a key, in the order Shift, Control, Alt, and each at most once, even
// when two flags ask for the same one.
std::vector<std::uint32_t> modifierKeysyms(std::uint32_t flags, std::uint32_t keysym) {
  constexpr std::uint32_t kShiftL = 0xffe1;
  constexpr std::uint32_t kControlL = 0xffe3;
  constexpr std::uint32_t kAltL = 0xffe9;
  // The key table names letters by their lower-case keysyms.
  const bool letter = keysym >= 'a' && keysym <= 'z';
  std::vector<std::uint32_t> keys;
  // Caps Lock acts as Shift for letters only: with that flag 'a' gets Shift, while '1' stays '1'
  // instead of turning into its shifted sign.
  if ((flags & kModifierShift) || ((flags & kModifierCapsLock) && letter)) keys.push_back(kShiftL);
  if ((flags & kModifierControl) || (flags & kModifierCommand)) keys.push_back(kControlL);
  if (flags & kModifierOption) keys.push_back(kAltL);
  return keys;
}

// Works on the whole text before returning, so one bad character discards the keysyms gathered so
// far. Empty text gives an empty list, not a failure.
std::optional<std::vector<std::uint32_t>> textKeysyms(std::string_view text) {
  std::vector<std::uint32_t> keysyms;
  while (!text.empty()) {
    auto cp = decodeUtf8(text);
    // Zero length means the bytes do not decode. Going on would also remove nothing from the text
    // and loop forever.
    if (cp.length == 0) return std::nullopt;
    text.remove_prefix(cp.length);
    // Line breaks and tab are picked out before the isControl check, which would refuse them
    // because they lie below 0x20.
    if (cp.value == '\r' || cp.value == '\n') {
      // Skips the LF of a CR LF pair, so "a\r\nb" gives one Return and not two.
      if (cp.value == '\r' && !text.empty() && text.front() == '\n') text.remove_prefix(1);
      keysyms.push_back(kReturn);
    } else if (cp.value == '\t') {
      keysyms.push_back(kTab);
    } else if (isControl(cp.value)) {
      return std::nullopt;
    } else {
      keysyms.push_back(keysymForCharacter(cp.value));
    }
  }
  return keysyms;
}

}  // namespace orvane::native
