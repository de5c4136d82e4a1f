/*
 * Checks decodeLentKey at the edges of both ranges, and that a record it accepts encodes back to
 * the same bytes. Each row is laid out in a record by hand and not through encodeLentKey, so a
 * word order that both functions got wrong alike would still show.
 */
#include "native/host_bridge/x11/keymap_guard_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace orvane::native::x11 {
namespace {

TEST(KeymapGuardRecordTest, ARecordReadsBackOrNamesWhatIsWrongWithIt) {
  const struct {
    const char* what;
    std::uint32_t code;
    std::uint32_t keysym;
    std::optional<LentKeyError> error;
  } rows[] = {
      {"the lowest key code", 8, 0x01004E00, std::nullopt},
      {"the highest key code and keysym", 255, 0x1fffffff, std::nullopt},
      {"a key code below X's", 7, 0x61, LentKeyError::keyCodeOutOfRange},
      {"a key code above X's", 256, 0x61, LentKeyError::keyCodeOutOfRange},
      {"NoSymbol", 100, 0, LentKeyError::keysymOutOfRange},
      {"above the largest keysym", 100, 0x20000000, LentKeyError::keysymOutOfRange},
  };
  for (const auto& row : rows) {
    // Names the row in a failure's message, as the rows share the same assertions.
    SCOPED_TRACE(row.what);
    LentKeyRecord record;
    const std::uint32_t words[2] = {row.code, row.keysym};
    std::memcpy(record.data(), words, sizeof words);
    const auto decoded = decodeLentKey(record);
    if (row.error) {
      // ASSERT leaves the test on failure, since std::get on the wrong alternative would throw.
      ASSERT_TRUE(std::holds_alternative<LentKeyError>(decoded));
      EXPECT_EQ(std::get<LentKeyError>(decoded), *row.error);
    } else {
      ASSERT_TRUE(std::holds_alternative<LentKey>(decoded));
      EXPECT_EQ(std::get<LentKey>(decoded).code, row.code);
      EXPECT_EQ(std::get<LentKey>(decoded).keysym, row.keysym);
      const LentKeyRecord again = encodeLentKey(std::get<LentKey>(decoded));
      EXPECT_EQ(std::memcmp(again.data(), record.data(), record.size()), 0);
    }
  }
}

}  // namespace
}  // namespace orvane::native::x11
