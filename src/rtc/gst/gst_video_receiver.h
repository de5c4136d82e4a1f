// The receive side: an incoming RTP pad of webrtcbin is depayloaded and
// decoded, and the decoded I420 frames feed the remote track's source.
#pragma once

#include <gst/gst.h>

#include <memory>
#include <string>

#include "rtc/media_stream.h"

namespace orvane::rtc::gst {

// Links a decoding branch to the pad (H.264 or VP8 by its caps) and returns
// the remote track it feeds; none for other media, which are discarded.
// Loop thread; the pad may be blocked by a probe until this returns.
std::shared_ptr<MediaStreamTrack> attachVideoReceiver(GstElement* pipeline, GstPad* pad, const std::string& trackId);

}  // namespace orvane::rtc::gst
