/*
 * Checks centreColour on synthetic frames in the three pixel formats and on frames it must refuse,
 * then noticeablyDifferent around its threshold. The YUV frames come from filled, which paints a
 * whole frame in one colour; the BGRX frame has only its centre pixel set, so reading any other
 * pixel fails the test.
 */
#include "frame_colour.h"

#include <gtest/gtest.h>

namespace orvane::phone {
namespace {

rtc::VideoFrame filled(rtc::PixelFormat format, int width, int height, std::uint8_t y, std::uint8_t u,
                       std::uint8_t v) {
  auto frame = rtc::makeBlackFrame(format, width, height, 0);
  // The pixels are changed in a copy, which then replaces the frame's data.
  auto bytes = std::make_shared<Bytes>(*frame.data);
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  std::fill(bytes->begin(), bytes->begin() + static_cast<std::ptrdiff_t>(luma), y);
  // After the luma plane, NV12 alternates U and V bytes, while I420 holds all of U in the first
  // half of the rest and all of V in the second.
  for (std::size_t i = luma; i < bytes->size(); ++i) {
    if (format == rtc::PixelFormat::nv12) {
      (*bytes)[i] = (i - luma) % 2 == 0 ? u : v;
    } else {
      (*bytes)[i] = i < luma + (bytes->size() - luma) / 2 ? u : v;
    }
  }
  frame.data = bytes;
  return frame;
}

TEST(FrameColourTest, ReadsTheCentreOfEachFormat) {
  EXPECT_EQ(centreColour(rtc::makeBlackFrame(rtc::PixelFormat::i420, 320, 240, 0)), 0x000000u);
  // Pure red in full-range BT.601: Y 76, U 85, V 255 (within rounding).
  for (auto format : {rtc::PixelFormat::i420, rtc::PixelFormat::nv12}) {
    // Odd sizes make the chroma planes round up, to 17x9 here. The conversion gives red 76 + 1.402
    // * 127 = 254, with green and blue rounding to 0.
    const auto red = centreColour(filled(format, 33, 17, 76, 85, 255));
    ASSERT_TRUE(red.has_value());
    EXPECT_GE(*red >> 16, 250u);
    EXPECT_LE((*red >> 8) & 0xff, 3u);
    EXPECT_LE(*red & 0xff, 3u);
  }
  auto bgrx = rtc::makeBlackFrame(rtc::PixelFormat::bgrx, 4, 2, 0);
  auto bytes = std::make_shared<Bytes>(*bgrx.data);
  // Row 1, column 2 of a 4x2 frame, four bytes a pixel: offset 24. The bytes there run blue,
  // green, red.
  const std::size_t centre = (1 * 4 + 2) * 4;
  (*bytes)[centre] = 0x30;
  (*bytes)[centre + 1] = 0x20;
  (*bytes)[centre + 2] = 0x10;
  bgrx.data = bytes;
  EXPECT_EQ(centreColour(bgrx), 0x102030u);
}

TEST(FrameColourTest, IgnoresAFrameWhoseDataDoesNotFit) {
  auto frame = rtc::makeBlackFrame(rtc::PixelFormat::i420, 320, 240, 0);
  // The data still has the size of a 320x240 frame.
  frame.width = 640;
  EXPECT_FALSE(centreColour(frame).has_value());
  frame.data = nullptr;
  EXPECT_FALSE(centreColour(frame).has_value());
}

TEST(FrameColourTest, ANoticeableChangeIsOneChannelMovingMoreThanRounding) {
  struct Case {
    std::uint32_t a;
    std::uint32_t b;
    bool noticeable;
  };
  // The threshold itself, 0x20 or 32, does not count as a change; 0x21 does.
  for (const Case& c : std::initializer_list<Case>{
           {0x3366cc, 0x3366cc, false},
           // Every channel a little: still rounding.
           {0x000000, 0x202020, false},
           {0xffffff, 0xdfdfdf, false},
           // One channel, either direction.
           {0x000000, 0x210000, true},
           {0x210000, 0x000000, true},
           {0x000000, 0x002100, true},
           {0x000000, 0x000021, true},
           {0x0000ff, 0x000000, true},
           // A carry between channels is no small step.
           {0x0000ff, 0x000100, true},
           {0xe02020, 0x20e020, true},
       }) {
    EXPECT_EQ(noticeablyDifferent(c.a, c.b), c.noticeable) << std::hex << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace orvane::phone
