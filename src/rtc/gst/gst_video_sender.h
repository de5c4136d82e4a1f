// The send side of a video transceiver: frames from the track's source go
// through an appsrc, scaling, frame-rate limiting and the encoder into a
// sink pad of webrtcbin. Sender parameters map onto this branch: "active"
// gates frames at the appsrc (re-activation asks the encoder for a key
// frame), "maxBitrate" sets the encoder's bitrate, "maxFramerate" the
// videorate limit, "scaleResolutionDownBy" the scaling caps. The
// degradation preference is kept and reported; the branch never lowers the
// resolution by itself, which is what "maintain-resolution" asks for.
#pragma once

#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <memory>
#include <vector>

#include "rtc/gst/gst_engine.h"
#include "rtc/gst/gst_handles.h"
#include "rtc/peer_connection.h"

namespace orvane::rtc::gst {

// The RTP caps of the codec as webrtcbin offers it.
GstCaps* videoRtpCaps(VideoCodec codec);
// Both codecs, for a receive-only transceiver.
GstCaps* receiveVideoRtpCaps();

// The encoding elements, added to the bin and linked from appsrc to the
// payloader: appsrc ! videoconvert ! videoscale ! capsfilter (scaling) !
// videorate (frame-rate limit) ! I420 ! encoder ! profile caps ! payloader.
// H.264 is x264 (zerolatency, ultrafast, constrained baseline, byte
// stream); VP8 is vp8enc (realtime, one thread, CBR).
struct EncoderBranch {
  GstElement* appsrc;
  GstElement* scaleFilter;
  GstElement* rate;
  GstElement* encoder;
  GstElement* payloader;
  std::vector<GstElement*> elements;  // downstream first
};
EncoderBranch makeEncoderBranch(GstElement* bin, VideoCodec codec);

using BufferCount = std::atomic<std::uint64_t>;
// Counts the buffers that pass the pad.
void countBuffers(GstPad* pad, const std::shared_ptr<BufferCount>& count);

class GstVideoSender final : public RtpSender {
 public:
  // Adds the branch (or, without a track, a track-less transceiver) to the
  // running pipeline; with retransmission the transceiver offers NACK and
  // RTX (EngineOptions). Loop thread.
  GstVideoSender(GstElement* pipeline, GstElement* webrtcbin, std::shared_ptr<MediaStreamTrack> track,
                 VideoCodec codec, bool retransmission, RtpParameters parameters);
  ~GstVideoSender() override;

  std::shared_ptr<MediaStreamTrack> track() const override { return track_; }
  RtpParameters parameters() const override { return parameters_; }
  Future<bool> setParameters(RtpParameters parameters) override;

  GstWebRTCRTPTransceiver* transceiver() const { return transceiver_.get(); }
  std::uint64_t framesEncoded() const;
  // Asks the encoder for a keyframe (nothing without a track). Loop thread.
  void requestKeyFrame();
  // Stops taking frames from the track (the pipeline is going away).
  void detach();

 private:
  class FramePump;
  void apply(const RtpParameters& parameters);

  std::shared_ptr<MediaStreamTrack> track_;
  VideoCodec codec_;
  RtpParameters parameters_;
  GstObjectHandle<GstWebRTCRTPTransceiver> transceiver_;
  // Owned by the pipeline.
  GstElement* encoder_ = nullptr;
  GstElement* rate_ = nullptr;
  std::shared_ptr<FramePump> pump_;
  std::shared_ptr<BufferCount> counters_;
};

class GstRtpTransceiver final : public RtpTransceiver {
 public:
  GstRtpTransceiver(GstWebRTCRTPTransceiver* transceiver, TransceiverDirection direction,
                    std::shared_ptr<GstVideoSender> sender);
  ~GstRtpTransceiver() override;
  std::optional<std::string> mid() const override;
  TransceiverDirection direction() const override { return direction_; }
  std::shared_ptr<RtpSender> sender() const override { return sender_; }

 private:
  GstObjectHandle<GstWebRTCRTPTransceiver> transceiver_;
  TransceiverDirection direction_;
  std::shared_ptr<GstVideoSender> sender_;
};

}  // namespace orvane::rtc::gst
