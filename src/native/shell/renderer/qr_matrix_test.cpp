/*
 * Checks the encoder by symbol size and a few sampled modules, then by its refusal of oversized
 * input.
 */
#include "native/shell/renderer/qr_matrix.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::shell {
namespace {

bool dark(const QrMatrix& m, int x, int y) { return m.dark[static_cast<std::size_t>(y * m.width + x)]; }

TEST(QrMatrixTest, ShortTextFitsTheSmallestCodeWithItsFinderPatterns) {
  QrMatrix m = encodeQr("hello");
  // Version 1 is 21 modules wide, so the finders, 7 wide, start at 0 and 21 - 7 = 14.
  ASSERT_EQ(m.width, 21);
  ASSERT_EQ(m.dark.size(), 21u * 21u);
  // The three finder patterns: dark outer ring, light ring, dark centre.
  for (auto [ox, oy] : {std::pair{0, 0}, std::pair{14, 0}, std::pair{0, 14}}) {
    EXPECT_TRUE(dark(m, ox, oy));
    EXPECT_TRUE(dark(m, ox + 6, oy + 6));
    EXPECT_FALSE(dark(m, ox + 1, oy + 1));
    EXPECT_TRUE(dark(m, ox + 3, oy + 3));
  }
}

TEST(QrMatrixTest, LongerTextGrowsTheCodeAndTooMuchIsRefused) {
  EXPECT_GT(encodeQr(std::string(200, 'a')).width, 21);
  // Even version 40, the largest, holds only 2331 bytes at level M.
  EXPECT_THROW(encodeQr(std::string(4000, 'a')), FormatException);
}

}  // namespace
}  // namespace orvane::shell
