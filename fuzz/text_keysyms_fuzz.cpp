// The phone's text input as the bridge types it: one keysym per character,
// or none for a text no key types.
#include "core/text.h"
#include "fuzz_input.h"
#include "native/host_bridge/input/key_map.h"

namespace {

using orvane::fuzz::require;

constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kTab = 0xff09;
constexpr std::uint32_t kUnicode = 0x01000000;

// A keysym for a character: Return, Tab, Latin-1 printable as itself, or
// the Unicode keysym of a printable character beyond Latin-1.
bool typable(std::uint32_t keysym) {
  if (keysym == kReturn || keysym == kTab) return true;
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return true;
  const std::uint32_t cp = keysym & ~kUnicode;
  return (keysym & kUnicode) != 0 && cp > 0xff && cp <= 0x10ffff && (cp < 0xd800 || cp > 0xdfff);
}

// The characters of UTF-8 text, a CR LF pair counted once.
std::size_t charactersOf(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) ++count;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') --count;
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvane::fuzz::viewOf(data, size);
  const auto keysyms = orvane::native::textKeysyms(text);
  if (!keysyms) return 0;
  require(orvane::isValidUtf8(text) && keysyms->size() == charactersOf(text));
  for (std::uint32_t keysym : *keysyms) require(typable(keysym));
  return 0;
}
