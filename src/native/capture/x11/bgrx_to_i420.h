// The one conversion a captured image goes through: BGRx pixels (as the X
// server hands them over) into an I420 frame of the stream's size, the image
// scaled to its placement and black around it.
#pragma once

#include <cstdint>
#include <memory>

#include "native/capture/capturer/capture_geometry.h"
#include "rtc/video_frame.h"

namespace orvane::native::capture {

// BT.601 studio-range colours, as the encoders take them.
struct YuvColor {
  std::uint8_t y;
  std::uint8_t u;
  std::uint8_t v;
};
YuvColor yuvOf(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// pixels holds height rows of stride bytes, four bytes a pixel (blue, green,
// red, unused). Nearest-neighbour scaling when the placement differs from
// the image's size. The frame is written into `into`, which holds
// frameByteSize(i420, frameWidth, frameHeight) bytes, every one of which is
// written (it may hold an earlier frame).
rtc::VideoFrame bgrxToI420(const std::uint8_t* pixels, int stride, int width, int height, int frameWidth,
                           int frameHeight, const ContentPlacement& placement, std::int64_t timestampNs,
                           std::shared_ptr<Bytes> into);

}  // namespace orvane::native::capture
