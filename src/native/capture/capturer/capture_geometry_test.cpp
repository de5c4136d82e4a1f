/*
 * Runs the geometry functions over worked cases, mostly from tables whose rows pair an input with
 * its expected output. The rows sit on the edges: the limits of the frame rate, zero and tiny
 * sizes, odd sides and sizes past the caps. In the two tables a failure prints the row's input.
 */
#include "native/capture/capturer/capture_geometry.h"

#include <gtest/gtest.h>

namespace orvane::native::capture {
namespace {

TEST(CaptureGeometryTest, FrameRatesAreClampedToOneToSixty) {
  const std::pair<std::int64_t, int> cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 2}, {30, 30}, {60, 60}, {61, 60},
                                                {INT64_MAX, 60}, {INT64_MIN, 1}};
  for (const auto& [in, out] : cases) EXPECT_EQ(clampFrameRate(in), out) << in;
}

TEST(CaptureGeometryTest, OutputSizes) {
  struct Case {
    bool display;
    double width, height, scale;
    OutputSize expected;
  };
  // Display sides shrink together and window sides are capped singly: 2500 x 1500 at scale 2 is
  // 5000 x 3000 and loses its aspect at 3840 x 2160.
  const Case cases[] = {
      {true, 5120, 2880, 1, {3840, 2160}},
      {true, 1920, 1080, 1, {1920, 1080}},
      {true, 3841, 1000, 1, {3840, 1000}},
      {true, 0, 0, 1, {2, 2}},
      {false, 1001, 701, 2, {2002, 1402}},
      {false, 1000.6, 500, 1, {1000, 500}},
      {false, 1, 1, 1, {2, 2}},
      {false, 2500, 1500, 2, {3840, 2160}},
      {false, 1001, 701, 1, {1000, 700}},
      {false, 640, 480, 0, {640, 480}},
      {false, 5000, 100, 1, {3840, 100}},
  };
  for (const auto& c : cases) {
    const auto size = c.display ? displayOutputSize(c.width, c.height) : windowOutputSize(c.width, c.height, c.scale);
    EXPECT_EQ(size, c.expected) << c.width << "x" << c.height << (c.display ? " display" : " window");
  }
}

TEST(CaptureGeometryTest, ContentIsLetterboxedIntoTheFrame) {
  EXPECT_EQ(fitContent(1000, 700, 1000, 700), (ContentPlacement{0, 0, 1000, 700, 1.0}));
  // A window grown wider than its stream: bars above and below.
  EXPECT_EQ(fitContent(2000, 700, 1000, 700), (ContentPlacement{0, 174, 1000, 350, 0.5}));
  // Narrower: bars left and right, even offsets for the chroma planes.
  const auto narrow = fitContent(301, 700, 1000, 700);
  // 301 is made even as 300, which leaves 700 columns, 350 on each side.
  EXPECT_EQ(narrow.height, 700);
  EXPECT_EQ(narrow.width, 300);
  EXPECT_EQ(narrow.x, 350);
  EXPECT_EQ(fitContent(0, 10, 100, 100).width, 0);
}

}  // namespace
}  // namespace orvane::native::capture
