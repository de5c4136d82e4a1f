/*
 * Checks the choice of factor by itself, then whole reductions of a made-up picture whose red
 * value follows from its coordinates. The fixture's reader builds each band on demand and logs the
 * rows asked for, so both the pixels and the pattern of reads can be checked. The log grows from
 * call to call until a test clears it.
 */
#include "native/host_bridge/imaging/reduced_reading.h"

#include <gtest/gtest.h>

namespace orvane::native {
namespace {

TEST(ReductionFactorTest, IsTheSmallestWholeFactorThatFits) {
  EXPECT_EQ(reductionFactor(480, 320, 480 * 320), 1);
  EXPECT_EQ(reductionFactor(1000, 600, 10'000), 8);  // 125 x 75; 7 gives 143 x 86
  // 20 is too small: 820 x 820 is 672,400 pixels against a limit of 614,400, while 781 x 781 is
  // 609,961.
  EXPECT_EQ(reductionFactor(16384, 16384, 4 * 480 * 320), 21);  // 781 x 781
  // The limit of 0 counts as 1, and factor 2 would still leave 2 x 2.
  EXPECT_EQ(reductionFactor(3, 3, 0), 3);
}

// A picture whose every pixel is known, read through a reader that records
// what it was asked for.
class ReducedReadingTest : public ::testing::Test {
 protected:
  static std::uint8_t red(int x, int y) { return static_cast<std::uint8_t>((x + y) % 200); }

  RowReader reader() {
    return [this](int y, int rows) -> std::optional<Image> {
      requests.push_back({y, rows});
      Image band = Image::filled(width, rows, 0, 0, 0);
      for (int r = 0; r < rows; ++r) {
        for (int x = 0; x < width; ++x) band.rgba[(static_cast<std::size_t>(r) * width + x) * 4] = red(x, y + r);
      }
      return band;
    };
  }

  int width = 1000;
  int height = 600;
  std::vector<std::pair<int, int>> requests;
};

TEST_F(ReducedReadingTest, ALargePictureIsReadInBandsAndAveraged) {
  auto image = readReduced(width, height, 10'000, reader());
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 125);
  EXPECT_EQ(image->height, 75);
  ASSERT_EQ(requests.size(), 75u);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i], (std::pair<int, int>{static_cast<int>(i) * 8, 8}));
  }
  // One output pixel is the mean of its 8 x 8 block.
  double sum = 0;
  for (int y = 80; y < 88; ++y) {
    for (int x = 240; x < 248; ++x) sum += red(x, y);
  }
  // Output row 10, column 30 covers the block from x 240, y 80, where red runs from 120 to 134
  // without wrapping and averages 127; the tolerance leaves room for rounding.
  EXPECT_NEAR(image->rgba[(10 * 125 + 30) * 4], sum / 64, 1.0);
}

TEST_F(ReducedReadingTest, APictureThatFitsIsReadWholeAndTheLastBandMayBeShort) {
  auto whole = readReduced(width, height, static_cast<std::int64_t>(width) * height, reader());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, width);
  EXPECT_EQ(requests, (std::vector<std::pair<int, int>>{{0, 600}}));

  requests.clear();
  height = 605;
  auto reduced = readReduced(width, height, 10'000, reader());
  ASSERT_TRUE(reduced);
  EXPECT_EQ(reduced->height, 76);
  EXPECT_EQ(requests.back(), (std::pair<int, int>{600, 5}));
}

TEST_F(ReducedReadingTest, AFailedOrMisshapenReadFailsTheWhole) {
  EXPECT_FALSE(readReduced(width, height, 10'000, [](int, int) { return std::optional<Image>(); }));
  // A band 10 pixels wide instead of 1000 is refused even though its row count is right.
  EXPECT_FALSE(readReduced(width, height, 10'000, [](int, int rows) {
    return std::optional<Image>(Image::filled(10, rows, 0, 0, 0));
  }));
  EXPECT_FALSE(readReduced(0, height, 10'000, reader()));
}

}  // namespace
}  // namespace orvane::native
