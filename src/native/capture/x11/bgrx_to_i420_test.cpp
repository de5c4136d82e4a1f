/*
 * Checks the conversion on small synthetic images, comparing single samples with known values or
 * whole buffers with each other. The output buffers are pre-filled with a non-black byte, so a
 * region the conversion forgets to write shows up as a wrong value.
 */
#include "native/capture/x11/bgrx_to_i420.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace orvane::native::capture {
namespace {

std::vector<std::uint8_t> solid(int width, int height, int stride, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Row padding and the fourth byte of each pixel keep 0xEE, so a conversion that mistakes either
  // for colour gives wrong samples.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height, 0xEE);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      auto* p = &pixels[static_cast<std::size_t>(y) * stride + x * 4];
      p[0] = b;
      p[1] = g;
      p[2] = r;
    }
  }
  return pixels;
}

// A buffer as the pool hands it out again: full of an earlier frame.
std::shared_ptr<Bytes> usedBuffer(int frameWidth, int frameHeight, std::uint8_t left = 0xAB) {
  return std::make_shared<Bytes>(rtc::frameByteSize(rtc::PixelFormat::i420, frameWidth, frameHeight), left);
}

struct Sample {
  std::uint8_t y, u, v;
};

// Reads the planes by their offsets. For x = 3, y = 2 in an 8x6 frame the chroma index is 1 * 4 +
// 1 = 5, so u is at 48 + 5 = 53 and v at 48 + 12 + 5 = 65.
Sample at(const rtc::VideoFrame& frame, int x, int y) {
  const auto& d = *frame.data;
  const std::size_t luma = static_cast<std::size_t>(frame.width) * frame.height;
  const std::size_t c = static_cast<std::size_t>(y / 2) * (frame.width / 2) + x / 2;
  return {d[static_cast<std::size_t>(y) * frame.width + x], d[luma + c], d[luma + luma / 4 + c]};
}

// Each colour is checked twice, through yuvOf and through a full unscaled conversion, so the two
// cannot drift apart.
TEST(BgrxToI420Test, KnownColours) {
  struct Case {
    std::uint8_t r, g, b;
    Sample expected;
  };
  const Case cases[] = {{0, 0, 0, {16, 128, 128}},       {255, 255, 255, {235, 128, 128}},
                        {255, 0, 0, {82, 90, 240}},      {0, 255, 0, {144, 54, 34}},
                        {0, 0, 255, {41, 240, 110}},     {0x33, 0x66, 0xcc, {100, 180, 99}}};
  for (const auto& c : cases) {
    const auto yuv = yuvOf(c.r, c.g, c.b);
    EXPECT_EQ(yuv.y, c.expected.y);
    EXPECT_EQ(yuv.u, c.expected.u);
    EXPECT_EQ(yuv.v, c.expected.v);
    // Rows padded past the image, as the X server lays them out.
    const auto pixels = solid(8, 6, 8 * 4 + 16, c.r, c.g, c.b);
    // The stride is 48 bytes for 32 bytes of pixels; stepping by the width instead would run into
    // the padding.
    const auto frame = bgrxToI420(pixels.data(), 8 * 4 + 16, 8, 6, 8, 6, fitContent(8, 6, 8, 6), 7, usedBuffer(8, 6));
    EXPECT_EQ(frame.format, rtc::PixelFormat::i420);
    EXPECT_EQ(frame.timestampNs, 7);
    ASSERT_EQ(frame.data->size(), rtc::frameByteSize(rtc::PixelFormat::i420, 8, 6));
    // The first pixel, the last one, which also reads the last sample of each chroma plane, and
    // one inside.
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{7, 5}, std::pair{3, 2}}) {
      const auto s = at(frame, x, y);
      EXPECT_EQ(s.y, c.expected.y);
      EXPECT_EQ(s.u, c.expected.u);
      EXPECT_EQ(s.v, c.expected.v);
    }
  }
}

// Halving 40x10 to fit a width of 20 would give 5 rows; the placement has 4, an even number, which
// leaves 8 black rows above and 8 below. Rows 7 and 8, then 11 and 12, test both sides of each
// edge.
TEST(BgrxToI420Test, AWiderImageIsScaledWithBlackBarsAboveAndBelow) {
  const auto pixels = solid(40, 10, 160, 255, 255, 255);
  const auto placement = fitContent(40, 10, 20, 20);
  EXPECT_EQ(placement.y, 8);
  EXPECT_EQ(placement.height, 4);
  const auto frame = bgrxToI420(pixels.data(), 160, 40, 10, 20, 20, placement, 0, usedBuffer(20, 20));
  EXPECT_EQ(at(frame, 10, 0).y, 16);
  EXPECT_EQ(at(frame, 10, 7).y, 16);
  EXPECT_EQ(at(frame, 10, 8).y, 235);
  EXPECT_EQ(at(frame, 10, 11).y, 235);
  EXPECT_EQ(at(frame, 10, 12).y, 16);
  EXPECT_EQ(at(frame, 0, 0).u, 128);
}

TEST(BgrxToI420Test, NearestPixelsWhenShrinking) {
  // Left half red, right half blue.
  auto pixels = solid(8, 4, 32, 255, 0, 0);
  for (int y = 0; y < 4; ++y) {
    for (int x = 4; x < 8; ++x) {
      // Only blue and red need changing, as green is already zero from the solid fill.
      pixels[static_cast<std::size_t>(y) * 32 + x * 4] = 255;
      pixels[static_cast<std::size_t>(y) * 32 + x * 4 + 2] = 0;
    }
  }
  const auto frame = bgrxToI420(pixels.data(), 32, 8, 4, 4, 2, fitContent(8, 4, 4, 2), 0, usedBuffer(4, 2));
  // Source columns 1, 3, 5 and 7 are picked, so two outputs are pure red and two pure blue; an
  // averaging filter could blend at the border.
  EXPECT_EQ(at(frame, 0, 0).y, yuvOf(255, 0, 0).y);
  EXPECT_EQ(at(frame, 1, 1).y, yuvOf(255, 0, 0).y);
  EXPECT_EQ(at(frame, 2, 0).y, yuvOf(0, 0, 255).y);
  EXPECT_EQ(at(frame, 3, 1).y, yuvOf(0, 0, 255).y);
}

// Converts the same image into two buffers that differ only in their old contents. A byte left
// unwritten would be 0 in one and 0xAB in the other, so equality shows that every byte was
// written.
TEST(BgrxToI420Test, NothingOfTheBuffersEarlierFrameIsLeft) {
  struct Case {
    int width, height, frameWidth, frameHeight;
  };
  // Covering, letterboxed, pillarboxed, shrunk, and an image with no pixels.
  const Case cases[] = {{8, 6, 8, 6}, {40, 10, 20, 20}, {4, 8, 8, 8}, {8, 4, 4, 2}, {0, 0, 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " into " << c.frameWidth << "x" << c.frameHeight);
    // At least one pixel is allocated so that the empty case still has a valid pointer, while the
    // conversion itself is told 0x0.
    const int stride = std::max(1, c.width) * 4;
    const auto pixels = solid(std::max(1, c.width), std::max(1, c.height), stride, 0x33, 0x66, 0xcc);
    const auto placement = fitContent(c.width, c.height, c.frameWidth, c.frameHeight);
    const auto fromZeros = bgrxToI420(pixels.data(), stride, c.width, c.height, c.frameWidth, c.frameHeight,
                                      placement, 0, usedBuffer(c.frameWidth, c.frameHeight, 0));
    const auto fromUsed = bgrxToI420(pixels.data(), stride, c.width, c.height, c.frameWidth, c.frameHeight,
                                     placement, 0, usedBuffer(c.frameWidth, c.frameHeight, 0xAB));
    EXPECT_EQ(*fromUsed.data, *fromZeros.data);
  }
}

}  // namespace
}  // namespace orvane::native::capture
