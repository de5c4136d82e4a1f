// The stored records and pending pointers of the sign-out and account-deletion
// sagas, as the preferences hold them.
#include "account_ui/sagas/saga_codec.h"
#include "fuzz_input.h"

namespace {

namespace codec = orvane::account_ui::saga_codec;

// Reads the text with one decoder; what it accepts must read back unchanged
// from the matching encoder's text.
template <typename Decoded, typename Encode>
void readBack(const std::string& text, Decoded (*decode)(const std::string&), Encode encode) {
  std::optional<Decoded> decoded;
  try {
    decoded = decode(text);
  } catch (const orvane::FormatException&) {
    return;
  }
  orvane::fuzz::require(decode(encode(*decoded)) == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = orvane::fuzz::textOf(data, size);
  readBack(text, codec::decodeSignOutRecord, codec::encodeSignOutRecord);
  readBack(text, codec::decodeDeletionRecord, codec::encodeDeletionRecord);
  readBack(text, codec::decodeSignOutPointer,
           [](const auto& pointer) { return codec::encodeSignOutPointer(pointer.first, pointer.second); });
  readBack(text, codec::decodeDeletionPointer,
           [](const auto& pointer) { return codec::encodeDeletionPointer(pointer.first, pointer.second); });
  return 0;
}
