#include "session/transport/utf8_limits.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::session {
namespace {

TEST(Utf8LimitsTest, CountsUtf8BytesAgainstTheLimit) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool exceeds;
  };
  const Case cases[] = {
      {"abcd", 4, false},
      {"abcde", 4, true},
      // Two UTF-16 units but four bytes.
      {"\xC3\xA9\xC3\xA9", 3, true},
      {"\xC3\xA9\xC3\xA9", 4, false},
      // One code point above U+FFFF: two UTF-16 units, four bytes.
      {"\xF0\x9F\x98\x80", 3, true},
      {"\xF0\x9F\x98\x80", 4, false},
      {"", 0, false},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.text);
    EXPECT_EQ(exceedsUtf8ByteLimit(item.text, item.limit), item.exceeds);
  }
  EXPECT_EQ(utf8ByteLength("\xC3\xA9x"), 3u);
}

}  // namespace
}  // namespace orvane::session
