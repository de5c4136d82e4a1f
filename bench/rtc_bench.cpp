// WebRTC engine benchmarks (GStreamer):
// - RtcEncodeFrame/<w>/<h>: one captured frame pushed into the video branch
//   until the encoder has produced it; the "cpu_ms_per_frame" counter is the
//   process CPU time per frame (goal: 1080p at 30 fps under half a core,
//   i.e. below 16.7 ms per frame).
// - RtcOfferToConnected: two peers on 127.0.0.1, from the offer to both
//   reporting connected (goal: 300 ms or less).
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <ctime>
#include <thread>

#include "core/async/asio_loop.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/gst/gst_video_sender.h"
#include "rtc/testing/test_peers.h"

namespace orvane::rtc::gst {
namespace {

using testing::TestPeers;

// Sums the CPU time of every thread in the process, so work on GStreamer's own threads counts too,
// and time spent asleep does not.
double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Screen-like content: flat areas with a moving window-sized block.
std::vector<GstBuffer*> makeFrames(int width, int height, int count) {
  // The caller owns one reference to each buffer and must unref it.
  std::vector<GstBuffer*> frames;
  for (int n = 0; n < count; ++n) {
    auto frame = makeBlackFrame(PixelFormat::i420, width, height, 0);
    Bytes bytes = *frame.data;
    for (int row = height / 4; row < height / 2; ++row) {
      for (int column = 0; column < width / 3; ++column) {
        // Only the Y plane changes, taken as rows of exactly width bytes. The block moves 16
        // pixels right per frame and wraps at the edge: at width 1280 it is 426 columns wide and
        // in frame 29 covers columns 464 to 889.
        bytes[static_cast<std::size_t>(row * width + (column + n * 16) % width)] =
            static_cast<std::uint8_t>((row * 7 + column * 3 + n) & 0xFF);
      }
    }
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes.size(), nullptr);
    gst_buffer_fill(buffer, 0, bytes.data(), bytes.size());
    frames.push_back(buffer);
  }
  return frames;
}

void RtcEncodeFrame(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  AsioLoop loop;
  GstWebRtcEngine::create(loop);
  GstElement* pipeline = gst_pipeline_new(nullptr);
  auto branch = makeEncoderBranch(pipeline, VideoCodec::h264);
  // The timestamps set in the loop must stand, and no frame may be dropped: the loop waits for as
  // many encoded buffers as it pushed, so a lost one would hang it.
  g_object_set(branch.appsrc, "do-timestamp", FALSE, "leaky-type", 0, "block", TRUE, nullptr);
  GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT, width,
                                      "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION, 30, 1, nullptr);
  gst_app_src_set_caps(GST_APP_SRC(branch.appsrc), caps);
  gst_caps_unref(caps);
  GstElement* sink = gst_element_factory_make("fakesink", nullptr);
  // Without this the sink would hold frames back to their timestamps, pacing the run at 30 fps.
  g_object_set(sink, "sync", FALSE, nullptr);
  gst_bin_add(GST_BIN(pipeline), sink);
  gst_element_link(branch.payloader, sink);
  auto encoded = std::make_shared<BufferCount>(0);
  // Counted ahead of the payloader, which may split one encoded frame into several packets.
  GstPad* pad = gst_element_get_static_pad(branch.encoder, "src");
  countBuffers(pad, encoded);
  gst_object_unref(pad);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);

  // Painted before the CPU clock is read, so this cost stays out of the counter.
  auto frames = makeFrames(width, height, 30);
  std::uint64_t pushed = 0;
  const double cpuStart = cpuSeconds();
  for (auto _ : state) {
    // The push takes ownership of its buffer, so each round hands over a copy with its own
    // timestamps and keeps the original for reuse.
    GstBuffer* buffer = gst_buffer_copy(frames[pushed % frames.size()]);
    // Multiplying before dividing keeps rounding from adding up: frame 30 lands on exactly 1 s.
    GST_BUFFER_PTS(buffer) = pushed * GST_SECOND / 30;
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    gst_app_src_push_buffer(GST_APP_SRC(branch.appsrc), buffer);
    ++pushed;
    while (encoded->load() < pushed) std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  state.counters["cpu_ms_per_frame"] = (cpuSeconds() - cpuStart) * 1000.0 / static_cast<double>(pushed);
  // Elements must be back in the NULL state before the last reference goes.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  for (GstBuffer* buffer : frames) gst_buffer_unref(buffer);
}
BENCHMARK(RtcEncodeFrame)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->MinTime(3);

void RtcOfferToConnected(benchmark::State& state) {
  AsioLoop loop;
  for (auto _ : state) {
    TestPeers peers(loop);
    peers.create();
    // Building the peers is left out of the time, as is their destruction after the time is set.
    const auto start = std::chrono::steady_clock::now();
    peers.negotiate();
    if (!peers.waitConnected()) state.SkipWithError("The peers did not connect");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(RtcOfferToConnected)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace orvane::rtc::gst

BENCHMARK_MAIN();
