/*
 * Carries video frames from a track's source through an encoder into webrtcbin. The GstVideoSender
 * constructor builds and links the branch, puts probes on the encoder's output, starts the
 * elements and registers a FramePump with the source as the last step. From then on frames enter
 * through onFrame, while setParameters goes through apply to the pump and to element properties.
 * The pump's atomic flag and mutex protect what these two paths share. Without a track there is
 * just a transceiver and no pump, and the calls that need one do nothing.
 */
#include "rtc/gst/gst_video_sender.h"

#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/errors.h"

namespace orvane::rtc::gst {
namespace {

// Used both in the offered caps and as the payloader's "pt", which must agree or the packets would
// not match the negotiated codec.
constexpr int kH264PayloadType = 96;
constexpr int kVp8PayloadType = 97;

// The profile-level-id stands for constrained baseline at level 3.1. The encoder's profile caps
// and h264LevelScale hold the stream to it, so the three have to change together.
GstStructure* h264Structure() {
  return gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                           "H264", "payload", G_TYPE_INT, kH264PayloadType, "clock-rate", G_TYPE_INT, 90000,
                           "packetization-mode", G_TYPE_STRING, "1", "profile-level-id", G_TYPE_STRING, "42e01f",
                           "level-asymmetry-allowed", G_TYPE_STRING, "1", nullptr);
}

GstStructure* vp8Structure() {
  return gst_structure_new("application/x-rtp", "media", G_TYPE_STRING, "video", "encoding-name", G_TYPE_STRING,
                           "VP8", "payload", G_TYPE_INT, kVp8PayloadType, "clock-rate", G_TYPE_INT, 90000, nullptr);
}

// Throws instead of returning null, so callers can use the element at once. Its reference is
// floating until a bin takes it.
GstElement* make(const char* factory) {
  GstElement* element = gst_element_factory_make(factory, nullptr);
  if (!element) throw StateError(std::string("Could not make the GStreamer element ") + factory);
  return element;
}

const char* formatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::i420: return "I420";
    case PixelFormat::nv12: return "NV12";
    case PixelFormat::bgrx: return "BGRx";
  }
  return "I420";
}

// Nearest even size, at least 2, because I420 halves both sides for chroma: 853.3 becomes 854 and
// 0.4 becomes 2.
int evenRounded(double value) { return std::max(2, static_cast<int>(std::lround(value / 2.0)) * 2); }

// The H.264 level both ends agree on (3.1, profile-level-id 42e01f) allows
// frames of at most 3600 macroblocks, at most sqrt(8 * 3600) of them a side;
// the encoder refuses a larger frame and the video stops. The least scale
// that makes a frame of this size fit.
double h264LevelScale(int width, int height) {
  constexpr long kMaxMacroblocks = 3600;
  auto fits = [](int w, int h) {
    // A partly covered macroblock counts as a whole one: 1080 rows need 68. Comparing squares
    // avoids the root: 169 a side passes (28561 of 28800), 170 does not (28900).
    const long across = (w + 15) / 16;
    const long down = (h + 15) / 16;
    return across * down <= kMaxMacroblocks && across * across <= 8 * kMaxMacroblocks &&
           down * down <= 8 * kMaxMacroblocks;
  };
  if (fits(width, height)) return 1.0;
  const double pixels = static_cast<double>(width) * static_cast<double>(height);
  const double side = static_cast<double>(std::max(width, height));
  // Starts from the larger of the bounds for area and for side, then grows in small steps if
  // rounding still leaves too many macroblocks. For 1920x1080 the area bound is sqrt(2073600 /
  // 921600) = 1.5, giving 1280x720, which is 80 * 45 = 3600 macroblocks and fits without a step.
  double scale = std::max({1.0, std::sqrt(pixels / (kMaxMacroblocks * 256.0)),
                           side / (16.0 * std::sqrt(8.0 * kMaxMacroblocks))});
  while (!fits(evenRounded(width / scale), evenRounded(height / scale))) scale *= 1.005;
  return scale;
}

// Key-frame requests reach the encoder's output as upstream force-key-unit
// events (the far end's PLI or FIR through the RTP session, or a resumed
// sender); each also asks the track's producer for a fresh frame, so that
// the key frame comes at once even when the picture has not changed.
void forwardKeyFrameRequests(GstPad* encoderOutput, const std::shared_ptr<VideoTrackSource>& source) {
  using Source = std::weak_ptr<VideoTrackSource>;
  // The probe holds a weak pointer, so it does not keep the source alive; once the source is gone
  // the event simply passes. GST_PAD_PROBE_OK lets the event travel on to the encoder, which makes
  // the key frame.
  gst_pad_add_probe(
      encoderOutput, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM,
      [](GstPad*, GstPadProbeInfo* info, gpointer data) {
        if (gst_video_event_is_force_key_unit(GST_PAD_PROBE_INFO_EVENT(info))) {
          if (auto source = static_cast<Source*>(data)->lock()) source->requestKeyFrame();
        }
        return GST_PAD_PROBE_OK;
      },
      new Source(source), [](gpointer data) { delete static_cast<Source*>(data); });
}

}  // namespace

GstCaps* videoRtpCaps(VideoCodec codec) {
  // The caps take over the structure, and the caller owns the caps.
  return gst_caps_new_full(codec == VideoCodec::h264 ? h264Structure() : vp8Structure(), nullptr);
}

GstCaps* receiveVideoRtpCaps() { return gst_caps_new_full(h264Structure(), vp8Structure(), nullptr); }

// The returned pointers are borrowed: the bin owns the elements, so they are valid only while it
// keeps them.
EncoderBranch makeEncoderBranch(GstElement* bin, VideoCodec codec) {
  GstElement* appsrc = make("appsrc");
  // Buffers are stamped with the running time at which they arrive. When two are waiting the older
  // is dropped, so a slow encoder costs frames and does not build up delay.
  g_object_set(appsrc, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE, "max-buffers",
               static_cast<guint64>(2), "leaky-type", 1 /* downstream */, nullptr);
  GstElement* convert = make("videoconvert");
  GstElement* scale = make("videoscale");
  GstElement* scaleFilter = make("capsfilter");
  GstElement* rate = make("videorate");
  // With drop-only it never repeats a frame to fill a gap. The limit of 30 lasts until apply sets
  // its own.
  g_object_set(rate, "drop-only", TRUE, "max-rate", 30, nullptr);
  GstElement* format = make("capsfilter");
  const CapsHandle i420(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", nullptr));
  g_object_set(format, "caps", i420.get(), nullptr);
  GstElement* profile = make("capsfilter");
  GstElement* encoder = nullptr;
  GstElement* payloader = nullptr;
  if (codec == VideoCodec::h264) {
    encoder = make("x264enc");
    gst_util_set_object_arg(G_OBJECT(encoder), "tune", "zerolatency");
    gst_util_set_object_arg(G_OBJECT(encoder), "speed-preset", "ultrafast");
    // x264enc counts its bitrate in kbit/s and vp8enc in bit/s, so 6000 here and 6000000 below are
    // the same rate. A key frame comes at least every 300 frames, ten seconds at 30 a second.
    g_object_set(encoder, "key-int-max", 300u, "bitrate", 6000u, nullptr);
    const CapsHandle baseline(gst_caps_new_simple("video/x-h264", "profile", G_TYPE_STRING, "constrained-baseline",
                                                  "stream-format", G_TYPE_STRING, "byte-stream", nullptr));
    g_object_set(profile, "caps", baseline.get(), nullptr);
    payloader = make("rtph264pay");
    // -1 repeats the parameter sets with every IDR frame, so a receiver can start decoding at any
    // of them.
    g_object_set(payloader, "config-interval", -1, nullptr);
    gst_util_set_object_arg(G_OBJECT(payloader), "aggregate-mode", "zero-latency");
  } else {
    encoder = make("vp8enc");
    g_object_set(encoder, "deadline", static_cast<gint64>(1), "threads", 1, "target-bitrate", 6000000,
                 "keyframe-max-dist", 300, "cpu-used", 8, nullptr);
    gst_util_set_object_arg(G_OBJECT(encoder), "end-usage", "cbr");
    gst_util_set_object_arg(G_OBJECT(encoder), "error-resilient", "partitions");
    // Restricts nothing beyond the media type; it keeps the chain the same length for both codecs.
    const CapsHandle any(gst_caps_new_empty_simple("video/x-vp8"));
    g_object_set(profile, "caps", any.get(), nullptr);
    payloader = make("rtpvp8pay");
  }
  g_object_set(payloader, "pt", codec == VideoCodec::h264 ? kH264PayloadType : kVp8PayloadType, nullptr);
  // The bin takes the floating references here. This has to come before linking, since elements
  // can only be linked directly under a common parent.
  gst_bin_add_many(GST_BIN(bin), appsrc, convert, scale, scaleFilter, rate, format, encoder, profile,
                   payloader, nullptr);
  if (!gst_element_link_many(appsrc, convert, scale, scaleFilter, rate, format, encoder, profile, payloader,
                             nullptr)) {
    throw StateError("Could not link the video encoding branch");
  }
  // The list runs from the payloader back to appsrc, so that starting the elements in order has
  // each consumer ready before its producer.
  return EncoderBranch{appsrc, scaleFilter, rate, encoder, payloader,
                       {payloader, profile, encoder, format, rate, scaleFilter, scale, convert, appsrc}};
}

// The probe owns its own shared_ptr to the counter, so the counter outlives whichever of sender
// and pad goes first.
void countBuffers(GstPad* pad, const std::shared_ptr<BufferCount>& count) {
  gst_pad_add_probe(
      pad, GST_PAD_PROBE_TYPE_BUFFER,
      [](GstPad*, GstPadProbeInfo*, gpointer data) {
        (*static_cast<std::shared_ptr<BufferCount>*>(data))->fetch_add(1);
        return GST_PAD_PROBE_OK;
      },
      new std::shared_ptr<BufferCount>(count), [](gpointer data) { delete static_cast<std::shared_ptr<BufferCount>*>(data); });
}

// Lives on the capture thread's side: takes frames from the track source.
class GstVideoSender::FramePump final : public VideoSink {
 public:
  // Takes its own references, so a frame still being delivered while the pipeline is dropped finds
  // its elements alive.
  FramePump(GstElement* appsrc, GstElement* scaleFilter, GstElement* encoder, bool fitH264Level)
      : appsrc_(GST_ELEMENT(gst_object_ref(appsrc))),
        scaleFilter_(GST_ELEMENT(gst_object_ref(scaleFilter))),
        encoder_(GST_ELEMENT(gst_object_ref(encoder))),
        fitH264Level_(fitH264Level) {}

  void onFrame(const VideoFrame& frame) override {
    if (!active_.load()) return;
    {
      std::lock_guard lock(mutex_);
      // The caps are renewed only when the shape changes, and before the push, so the buffer is
      // read with the right layout. The stored size starts at 0x0, which makes the first frame set
      // them.
      if (frame.width != width_ || frame.height != height_ || frame.format != format_) {
        width_ = frame.width;
        height_ = frame.height;
        format_ = frame.format;
        const CapsHandle caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, formatName(frame.format),
                                                  "width", G_TYPE_INT, frame.width, "height", G_TYPE_INT,
                                                  frame.height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr));
        gst_app_src_set_caps(GST_APP_SRC(appsrc_.get()), caps.get());
        // The scaled size is derived from the frame size, so it has to follow it.
        updateScaleLocked();
      }
    }
    // The buffer wraps the frame's bytes without copying them. This extra reference keeps them
    // alive until GStreamer frees the buffer, and the read-only flag makes an element copy before
    // it writes to shared bytes.
    auto* keep = new std::shared_ptr<const Bytes>(frame.data);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data->data()), frame.data->size(), 0,
        frame.data->size(), keep, [](gpointer data) { delete static_cast<std::shared_ptr<const Bytes>*>(data); });
    gst_app_src_push_buffer(GST_APP_SRC(appsrc_.get()), buffer);
  }

  // Loop thread.
  void setActive(bool active) {
    // The exchange yields the earlier state, so only a change from inactive to active asks for a
    // key frame. The flag starts true, so a sender created active sends no request here.
    const bool was = active_.exchange(active);
    if (active && !was) requestKeyFrame();
  }
  void requestKeyFrame() {
    // The event enters at the encoder's output pad and so passes the probe of
    // forwardKeyFrameRequests, which also asks the source for a fresh frame.
    const GstObjectHandle<GstPad> pad(gst_element_get_static_pad(encoder_.get(), "src"));
    gst_pad_send_event(pad.get(), gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
  void setScale(double scale) {
    std::lock_guard lock(mutex_);
    // Kept because a later frame size needs it again; before the first frame the size is unknown
    // and the filter stays open.
    scale_ = scale;
    updateScaleLocked();
  }

 private:
  // The caller holds mutex_. The stronger of the requested and the H.264 scale wins: 1920x1080
  // with a request of 1 is sent at 1280x720, with a request of 2 at 960x540. A scale of 1 or less
  // leaves the size alone, so nothing is enlarged.
  void updateScaleLocked() {
    const double scale =
        fitH264Level_ && width_ > 0 ? std::max(scale_, h264LevelScale(width_, height_)) : scale_;
    const CapsHandle caps(scale <= 1.0 || width_ == 0
                              ? gst_caps_new_empty_simple("video/x-raw")
                              : gst_caps_new_simple("video/x-raw", "width", G_TYPE_INT, evenRounded(width_ / scale),
                                                    "height", G_TYPE_INT, evenRounded(height_ / scale), nullptr));
    g_object_set(scaleFilter_.get(), "caps", caps.get(), nullptr);
  }

  GstObjectHandle<GstElement> appsrc_;
  GstObjectHandle<GstElement> scaleFilter_;
  GstObjectHandle<GstElement> encoder_;
  const bool fitH264Level_;
  std::atomic<bool> active_{true};
  // Guards the size, format and scale below, and the order in which the filter's caps are
  // replaced.
  std::mutex mutex_;
  int width_ = 0;
  int height_ = 0;
  PixelFormat format_ = PixelFormat::i420;
  double scale_ = 1.0;
};

GstVideoSender::GstVideoSender(GstElement* pipeline, GstElement* webrtcbin, std::shared_ptr<MediaStreamTrack> track,
                               VideoCodec codec, bool retransmission, RtpParameters parameters)
    : track_(std::move(track)), codec_(codec), parameters_(std::move(parameters)),
      counters_(std::make_shared<BufferCount>(0)) {
  // apply reads encodings[0] unchecked, so exactly one encoding must exist from here on.
  // setParameters keeps the count.
  if (parameters_.encodings.empty()) parameters_.encodings.push_back({});
  if (parameters_.encodings.size() != 1) throw ArgumentError("One video encoding is supported");
  validateRtpParameters(parameters_);
  const CapsHandle rtpCaps(videoRtpCaps(codec));
  if (!track_) {
    GstWebRTCRTPTransceiver* added = nullptr;
    // With no media to send, the transceiver is requested directly. Returning early leaves pump_
    // null, which apply, detach and requestKeyFrame test for.
    g_signal_emit_by_name(webrtcbin, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, rtpCaps.get(),
                          &added);
    transceiver_.reset(added);
    if (!transceiver_) throw StateError("webrtcbin refused the video transceiver");
    g_object_set(transceiver_.get(), "do-nack", retransmission, nullptr);
    return;
  }
  auto branch = makeEncoderBranch(pipeline, codec);
  encoder_ = branch.encoder;
  rate_ = branch.rate;
  GstElement* payloader = branch.payloader;
  // Requesting the pad makes webrtcbin provide a transceiver for it, which is then read from the
  // pad's property.
  const GstObjectHandle<GstPad> sink(gst_element_request_pad_simple(webrtcbin, "sink_%u"));
  const GstObjectHandle<GstPad> src(gst_element_get_static_pad(payloader, "src"));
  const bool linked = gst_pad_link(src.get(), sink.get()) == GST_PAD_LINK_OK;
  if (linked) {
    GstWebRTCRTPTransceiver* linkedTo = nullptr;
    g_object_get(sink.get(), "transceiver", &linkedTo, nullptr);
    transceiver_.reset(linkedTo);
  }
  if (!linked || !transceiver_) throw StateError("Could not link the video branch to webrtcbin");
  // A transceiver made through a pad starts as send-and-receive, so it is narrowed here. The
  // preferences hold it to the codec that this branch encodes.
  g_object_set(transceiver_.get(), "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, "codec-preferences",
               rtpCaps.get(), "do-nack", retransmission, nullptr);

  const GstObjectHandle<GstPad> encoded(gst_element_get_static_pad(encoder_, "src"));
  // The probes go on before the elements start, so the first encoded buffer is counted.
  countBuffers(encoded.get(), counters_);
  forwardKeyFrameRequests(encoded.get(), track_->source());
  for (GstElement* element : branch.elements) gst_element_sync_state_with_parent(element);
  pump_ = std::make_shared<FramePump>(branch.appsrc, branch.scaleFilter, encoder_, codec == VideoCodec::h264);
  // Runs after pump_ exists, as apply would otherwise return at once, and before addSink, so the
  // first frame already meets the wanted active state and scale.
  apply(parameters_);
  track_->source()->addSink(pump_);
}

GstVideoSender::~GstVideoSender() { detach(); }

void GstVideoSender::detach() {
  // The destructor calls this again after an explicit detach, with the same pump, which stays set.
  if (track_ && pump_) track_->source()->removeSink(pump_.get());
}

Future<bool> GstVideoSender::setParameters(RtpParameters parameters) {
  // Both checks come before the assignment, so refused parameters leave the old ones in force.
  validateRtpParameters(parameters);
  if (parameters.encodings.size() != parameters_.encodings.size()) {
    throw ArgumentError("The number of encodings cannot change");
  }
  parameters_ = std::move(parameters);
  apply(parameters_);
  return makeReadyFuture(true);
}

void GstVideoSender::apply(const RtpParameters& parameters) {
  if (!pump_) return;
  const auto& encoding = parameters.encodings[0];
  pump_->setActive(encoding.active);
  if (encoding.maxBitrate) {
    if (codec_ == VideoCodec::h264) {
      // Converts bit/s to kbit/s with a floor of 1: 2500000 becomes 2500, and 900 would become 0
      // but is set to 1.
      g_object_set(encoder_, "bitrate", static_cast<guint>(std::max<std::int64_t>(1, *encoding.maxBitrate / 1000)),
                   nullptr);
    } else {
      // This property is a signed int in bit/s, so larger values are capped.
      g_object_set(encoder_, "target-bitrate",
                   static_cast<gint>(std::min<std::int64_t>(*encoding.maxBitrate, G_MAXINT)), nullptr);
    }
  }
  // The limit is a whole number, so fractions round up: 29.97 becomes 30 and 0.5 becomes 1. No
  // maxFramerate lifts the limit.
  g_object_set(rate_, "max-rate",
               encoding.maxFramerate ? std::max(1, static_cast<int>(std::ceil(*encoding.maxFramerate))) : G_MAXINT,
               nullptr);
  pump_->setScale(encoding.scaleResolutionDownBy.value_or(1.0));
}

std::uint64_t GstVideoSender::framesEncoded() const { return counters_->load(); }

void GstVideoSender::requestKeyFrame() {
  if (pump_) pump_->requestKeyFrame();
}

// Adds a reference of its own, which the handle releases, so this object and the sender can be
// destroyed in either order.
GstRtpTransceiver::GstRtpTransceiver(GstWebRTCRTPTransceiver* transceiver, TransceiverDirection direction,
                                     std::shared_ptr<GstVideoSender> sender)
    : transceiver_(GST_WEBRTC_RTP_TRANSCEIVER(gst_object_ref(transceiver))),
      direction_(direction),
      sender_(std::move(sender)) {}

GstRtpTransceiver::~GstRtpTransceiver() = default;

std::optional<std::string> GstRtpTransceiver::mid() const {
  gchar* raw = nullptr;
  g_object_get(transceiver_.get(), "mid", &raw, nullptr);
  const TextHandle mid(raw);
  // The mid is null until negotiation assigns one.
  if (!mid) return std::nullopt;
  return std::string(mid.get());
}

}  // namespace orvane::rtc::gst
