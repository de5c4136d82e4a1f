// The colour a decoded frame shows at its centre, so that a test can tell
// which picture the phone sees (a window filled with one colour).
#pragma once

#include <cstdint>
#include <optional>

#include "rtc/video_frame.h"

namespace orvane::phone {

// 0xRRGGBB at the frame's centre (full-range BT.601 for the YUV formats);
// none for a frame whose data does not match its size and format.
std::optional<std::uint32_t> centreColour(const rtc::VideoFrame& frame);

// Whether two 0xRRGGBB colours differ by more than a video encoder's
// rounding: some channel apart by more than kNoticeableColourStep.
inline constexpr int kNoticeableColourStep = 32;
bool noticeablyDifferent(std::uint32_t a, std::uint32_t b);

}  // namespace orvane::phone
