/*
 * Builds a decoding bin chosen by the caps of an incoming pad and ends it in an appsink. Each
 * decoded sample is copied into a packed I420 frame and pushed into a VideoTrackSource, which the
 * returned track and the appsink callback share. Streams that are not decoded run into a fakesink
 * and give no track.
 */
#include "rtc/gst/gst_video_receiver.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstring>

#include "rtc/gst/gst_handles.h"

namespace orvane::rtc::gst {
namespace {

// A missing or unmappable sample is skipped with GST_FLOW_OK, because an error result would stop
// the stream. The data pointer is the heap-held shared_ptr made in attachVideoReceiver.
GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
  auto& source = *static_cast<std::shared_ptr<VideoTrackSource>*>(data);
  const SampleHandle sample(gst_app_sink_pull_sample(sink));
  if (!sample) return GST_FLOW_OK;
  GstVideoInfo info;
  GstBuffer* buffer = gst_sample_get_buffer(sample.get());
  GstVideoFrame frame;
  if (gst_video_info_from_caps(&info, gst_sample_get_caps(sample.get())) &&
      gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    const int width = GST_VIDEO_INFO_WIDTH(&info);
    const int height = GST_VIDEO_INFO_HEIGHT(&info);
    auto bytes = std::make_shared<Bytes>(frameByteSize(PixelFormat::i420, width, height));
    std::uint8_t* out = bytes->data();
    for (guint plane = 0; plane < 3; ++plane) {
      // Chroma planes are half size, rounded up. A 5x3 frame copies 15 luma bytes and twice 3x2
      // chroma bytes, 27 in all, so frameByteSize has to round the same way.
      const int rows = plane == 0 ? height : (height + 1) / 2;
      const int columns = plane == 0 ? width : (width + 1) / 2;
      const auto* in = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
      const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
      for (int row = 0; row < rows; ++row) {
        // Decoder rows may be padded to the stride, while the output rows follow each other
        // without gaps, so each row is copied by itself.
        std::memcpy(out, in + static_cast<std::ptrdiff_t>(row) * stride, static_cast<std::size_t>(columns));
        out += columns;
      }
    }
    gst_video_frame_unmap(&frame);
    const auto pts = GST_BUFFER_PTS(buffer);
    source->pushFrame(VideoFrame{PixelFormat::i420, width, height,
                                 GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<std::int64_t>(pts) : 0, std::move(bytes)});
  }
  return GST_FLOW_OK;
}

}  // namespace

std::shared_ptr<MediaStreamTrack> attachVideoReceiver(GstElement* pipeline, GstPad* pad, const std::string& trackId) {
  CapsHandle caps(gst_pad_get_current_caps(pad));
  // A pad that has not seen a caps event has no current caps; the query then tells what it can
  // carry.
  if (!caps) caps.reset(gst_pad_query_caps(pad, nullptr));
  const GstStructure* structure =
      caps && !gst_caps_is_empty(caps.get()) ? gst_caps_get_structure(caps.get(), 0) : nullptr;
  const gchar* encoding = structure ? gst_structure_get_string(structure, "encoding-name") : nullptr;
  const gchar* media = structure ? gst_structure_get_string(structure, "media") : nullptr;
  std::string pipelineText;
  const bool video = media && std::strcmp(media, "video") == 0;
  if (video && encoding && g_ascii_strcasecmp(encoding, "H264") == 0) {
    // With sync=false frames come out as soon as they are decoded. With drop=true a slow reader
    // loses the oldest of two queued frames instead of holding up the decoder.
    pipelineText = "queue ! rtph264depay ! h264parse ! avdec_h264 ! videoconvert ! video/x-raw,format=I420 ! "
                   "appsink name=frames sync=false max-buffers=2 drop=true";
  } else if (video && encoding && g_ascii_strcasecmp(encoding, "VP8") == 0) {
    pipelineText = "queue ! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=I420 ! "
                   "appsink name=frames sync=false max-buffers=2 drop=true";
  } else {
    // The pad still needs a consumer, as pushing into an unlinked pad is a flow error. No element
    // here is called "frames", so the track below stays null.
    pipelineText = "fakesink sync=false";
  }
  GError* error = nullptr;
  GstElement* branch = gst_parse_bin_from_description(pipelineText.c_str(), TRUE, &error);
  const ErrorHandle parseError(error);
  if (!branch) return nullptr;
  std::shared_ptr<MediaStreamTrack> track;
  if (const GstObjectHandle<GstElement> appsink(gst_bin_get_by_name(GST_BIN(branch), "frames")); appsink) {
    track = std::make_shared<MediaStreamTrack>(trackId, "video", std::make_shared<VideoTrackSource>(), true);
    GstAppSinkCallbacks callbacks{};
    // Set before the branch joins the pipeline, so the first sample already finds its callback.
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink.get()), &callbacks,
                               new std::shared_ptr<VideoTrackSource>(track->source()),
                               [](gpointer data) { delete static_cast<std::shared_ptr<VideoTrackSource>*>(data); });
  }
  // The pipeline takes over the floating reference and owns the branch from here. Elements added
  // to a running pipeline do not follow its state by themselves, hence the sync after linking.
  gst_bin_add(GST_BIN(pipeline), branch);
  const GstObjectHandle<GstPad> sink(gst_element_get_static_pad(branch, "sink"));
  gst_pad_link(pad, sink.get());
  gst_element_sync_state_with_parent(branch);
  return track;
}

}  // namespace orvane::rtc::gst
