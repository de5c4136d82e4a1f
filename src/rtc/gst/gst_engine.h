// The WebRTC engine on GStreamer's webrtcbin.
//
// Threads: every webrtcbin call is made from the loop; webrtcbin answers on
// its own threads, where the adapter only copies what it needs and posts it
// to the loop (it never blocks there, and never changes element state
// there). No GLib main loop is needed: webrtcbin and its ICE agent run
// their own main context.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/async/loop.h"
#include "rtc/webrtc_engine.h"

namespace orvane::rtc::gst {

enum class VideoCodec { h264, vp8 };

struct EngineOptions {
  VideoCodec codec = VideoCodec::h264;
  // The video transceivers offer generic NACK with an RTX payload for their
  // codec and answer the peer's NACKs from a bounded history of the packets
  // sent; false offers only keyframe requests (PLI, FIR), so that a lost
  // packet spoils the picture until the next keyframe (kept for comparison).
  bool retransmission = true;
  // When set, ICE gathers host candidates on these addresses only (tests
  // use {"127.0.0.1"}); otherwise on every interface.
  std::vector<std::string> localAddresses;
  // The connection is reported disconnected when the peer's RTCP has not
  // arrived for this long while video is sent...
  Duration rtcpSilenceDisconnected = std::chrono::seconds(3);
  // ...and failed after this much more.
  Duration rtcpSilenceFailed = std::chrono::seconds(27);
};

class GstWebRtcEngine final : public WebRtcEngine, public std::enable_shared_from_this<GstWebRtcEngine> {
 public:
  // Initialises GStreamer once per process. StateError when a needed
  // element (webrtcbin, the encoder, nice) is missing.
  static std::shared_ptr<GstWebRtcEngine> create(Loop& loop, EngineOptions options = {});

  // Makes the process's DTLS certificate on a worker thread (about 250 ms).
  Future<void> initialize() override;
  Future<std::shared_ptr<PeerConnection>> createPeerConnection(ValueMap configuration) override;

  const EngineOptions& options() const { return options_; }

 private:
  GstWebRtcEngine(Loop& loop, EngineOptions options) : loop_(loop), options_(std::move(options)) {}
  Loop& loop_;
  EngineOptions options_;
  Future<void> initialized_;
};

}  // namespace orvane::rtc::gst
