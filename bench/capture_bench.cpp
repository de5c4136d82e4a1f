// Window capture on a throwaway desktop (Xvfb + openbox): a 1920x1080 window
// captured at 30 fps through the binding's interception, converted to I420
// and (with encode) encoded by the engine's H.264 branch and payloaded. The
// window is unchanged, or (with repaint) repaints itself about every 33 ms;
// frames follow damage (damage), or the fixed timer reads every 33 ms
// (timer, today's fallback), both in the same run. Each case measures ten
// seconds after a warm-up.
// Counters: "cores" is the process CPU time as a share of one core (goals:
// an unchanged window at most 0.02 with encoding following damage; a
// repainting one the same in both modes, under half a core), "fps" the
// frames delivered a second, "cpu_ms_per_frame" the CPU time per frame;
// "p50_ms" / "p99_ms" are the latency from the frame's capture to its hand-
// over to the encoder (capture only) or to its last RTP packet leaving the
// payloader (with encoding).
#include <benchmark/benchmark.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <limits>
#include <optional>
#include <map>
#include <mutex>
#include <thread>

#include "core/async/asio_loop.h"
#include "native/capture/capturer/frame_buffer_pool.h"
#include "native/capture/x11/bgrx_to_i420.h"
#include "native/capture/x11/x11_window_capture.h"
#include "native/host_bridge/x11/testing/desktop_session.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/gst/gst_video_sender.h"

namespace orvane::native::capture {
namespace {

using namespace std::chrono_literals;

double cpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Latencies in milliseconds, one per frame sent; the last event of a frame
// (its last packet) counts.
class Latencies {
 public:
  void frameLeft(std::int64_t frameKey, std::int64_t capturedNs) {
    std::lock_guard lock(mutex_);
    last_[frameKey] = static_cast<double>(steadyNs() - capturedNs) / 1e6;
    while (last_.size() > 4) {
      done_.push_back(last_.begin()->second);
      last_.erase(last_.begin());
    }
  }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return done_.size();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    done_.clear();
  }
  std::vector<double> sorted() {
    std::lock_guard lock(mutex_);
    auto values = done_;
    std::sort(values.begin(), values.end());
    return values;
  }

 private:
  std::mutex mutex_;
  std::map<std::int64_t, double> last_;
  std::vector<double> done_;
};

// The capture-only case: frames are handed over and counted.
class HandOver final : public rtc::VideoSink {
 public:
  explicit HandOver(Latencies& latencies) : latencies_(latencies) {}
  void onFrame(const rtc::VideoFrame& frame) override { latencies_.frameLeft(frame.timestampNs, frame.timestampNs); }

 private:
  Latencies& latencies_;
};

// The encoding case: the engine's H.264 branch ending in a fake sink. The
// branch's frame-rate stage puts its own timestamps on the 30 fps grid; each
// packet leaving the payloader belongs to the pushed frame whose timestamp
// lies nearest, and a frame's last packet ends its latency.
class Encoder final : public rtc::VideoSink {
 public:
  explicit Encoder(Latencies& latencies) : latencies_(latencies) {
    pipeline_ = gst_pipeline_new(nullptr);
    branch_ = rtc::gst::makeEncoderBranch(pipeline_, rtc::gst::VideoCodec::h264);
    g_object_set(branch_.appsrc, "do-timestamp", FALSE, "format", GST_FORMAT_TIME, nullptr);
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(pipeline_), sink);
    gst_element_link(branch_.payloader, sink);
    probe(branch_.encoder, [](Encoder& self, GstBuffer*) {
      std::lock_guard lock(self.mutex_);
      ++self.encoded_;
    });
    probe(branch_.payloader, [](Encoder& self, GstBuffer* buffer) {
      if (!GST_BUFFER_PTS_IS_VALID(buffer)) return;
      std::int64_t pts = static_cast<std::int64_t>(GST_BUFFER_PTS(buffer));
      std::optional<std::int64_t> captured;
      {
        std::lock_guard lock(self.mutex_);
        // The encoder moves its output timeline (by 1000 hours); its first
        // packet belongs to the first frame pushed.
        if (!self.offset_) self.offset_ = pts;
        pts -= *self.offset_;
        auto after = self.pushed_.lower_bound(pts);
        std::int64_t best = std::numeric_limits<std::int64_t>::max();
        if (after != self.pushed_.end()) {
          best = after->first - pts;
          captured = after->second;
        }
        if (after != self.pushed_.begin()) {
          auto before = std::prev(after);
          if (pts - before->first < best) {
            best = pts - before->first;
            captured = before->second;
          }
        }
        if (best > 17'000'000) captured.reset();
      }
      if (captured) self.latencies_.frameLeft(pts, *captured);
    });
    gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  }
  ~Encoder() override {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    gst_object_unref(pipeline_);
  }

  void onFrame(const rtc::VideoFrame& frame) override {
    if (base_ == 0) {
      base_ = frame.timestampNs;
      GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                          frame.width, "height", G_TYPE_INT, frame.height, "framerate",
                                          GST_TYPE_FRACTION, 30, 1, nullptr);
      gst_app_src_set_caps(GST_APP_SRC(branch_.appsrc), caps);
      gst_caps_unref(caps);
    }
    {
      std::lock_guard lock(mutex_);
      pushed_[frame.timestampNs - base_] = frame.timestampNs;
      while (pushed_.size() > 90) pushed_.erase(pushed_.begin());
      ++frames_;
    }
    auto* keep = new std::shared_ptr<const Bytes>(frame.data);
    GstBuffer* buffer = gst_buffer_new_wrapped_full(
        GST_MEMORY_FLAG_READONLY, const_cast<std::uint8_t*>(frame.data->data()), frame.data->size(), 0,
        frame.data->size(), keep, [](gpointer data) { delete static_cast<std::shared_ptr<const Bytes>*>(data); });
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(frame.timestampNs - base_);
    GST_BUFFER_DURATION(buffer) = GST_SECOND / 30;
    gst_app_src_push_buffer(GST_APP_SRC(branch_.appsrc), buffer);
  }

  // Frames in and encoded frames out; equal when none was dropped or doubled.
  std::pair<std::uint64_t, std::uint64_t> counts() {
    std::lock_guard lock(mutex_);
    return {frames_, encoded_};
  }

 private:
  using Step = void (*)(Encoder&, GstBuffer*);
  void probe(GstElement* element, Step step) {
    GstPad* pad = gst_element_get_static_pad(element, "src");
    auto* context = new std::pair<Encoder*, Step>(this, step);
    gst_pad_add_probe(
        pad, GST_PAD_PROBE_TYPE_BUFFER,
        [](GstPad*, GstPadProbeInfo* info, gpointer data) {
          auto* c = static_cast<std::pair<Encoder*, Step>*>(data);
          c->second(*c->first, GST_PAD_PROBE_INFO_BUFFER(info));
          return GST_PAD_PROBE_OK;
        },
        context, [](gpointer data) { delete static_cast<std::pair<Encoder*, Step>*>(data); });
    gst_object_unref(pad);
  }

  Latencies& latencies_;
  GstElement* pipeline_ = nullptr;
  rtc::gst::EncoderBranch branch_{};
  std::int64_t base_ = 0;
  std::mutex mutex_;
  // Pushed frames' timestamps in the pipeline, with their capture times.
  std::map<std::int64_t, std::int64_t> pushed_;
  std::optional<std::int64_t> offset_;
  std::uint64_t frames_ = 0;
  std::uint64_t encoded_ = 0;
};

struct SizeSink final : rtc::VideoSink {
  void onFrame(const rtc::VideoFrame& frame) override {
    width = frame.width;
    height = frame.height;
  }
  std::atomic<int> width{0};
  std::atomic<int> height{0};
};

void CaptureWindow1080p(benchmark::State& state) {
  const bool encode = state.range(0) != 0;
  const bool repaint = state.range(1) != 0;
  const bool damage = state.range(2) != 0;
  x11::testing::DesktopSession session(false);
  session.startWindow({.title = "Bench", .color = "3366cc", .x = 0, .y = 0, .width = 1920, .height = 1080,
                       .cycleMs = repaint ? 33 : 0});
  const unsigned long window = session.rootWindowList("_NET_CLIENT_LIST").back();

  AsioLoop loop;
  // Sets GStreamer up.
  auto engine = rtc::gst::GstWebRtcEngine::create(loop);
  auto [library, native] = Messenger::createPair();
  auto binding = rtc::RtcBinding::create(native);
  CaptureOutputs outputs{[](const std::string&) {}, [](const std::string&) {}, nullptr};
  X11CaptureBackendSettings settings{session.display(), "orvane.desktop", {}};
  settings.pacing.mode = damage ? CapturePacing::damage : CapturePacing::timer;
  auto interception = registerX11WindowCapture(binding, settings, outputs);
  rtc::RtcBindingClient client(library, binding);
  std::shared_ptr<rtc::MediaStream> stream;
  try {
    stream = loop.runUntilComplete(client.getDisplayMedia(ValueMap{
        {"audio", false},
        {"video", ValueMap{{"pldSourceType", "window"},
                           {"deviceId", ValueMap{{"exact", std::to_string(window)}}},
                           {"mandatory", ValueMap{{"frameRate", 30}}}}}}));
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  Latencies latencies;
  std::shared_ptr<Encoder> encoder;
  std::shared_ptr<rtc::VideoSink> sink;
  if (encode) {
    sink = encoder = std::make_shared<Encoder>(latencies);
  } else {
    sink = std::make_shared<HandOver>(latencies);
  }
  auto sizes = std::make_shared<SizeSink>();
  auto track = stream->videoTracks().at(0);
  track->source()->addSink(sink);
  track->source()->addSink(sizes);
  // Warm-up: the encoder's first frames and the first key frame.
  std::this_thread::sleep_for(2s);
  latencies.reset();
  const std::uint64_t framesBefore = track->source()->framesPushed();

  const double cpuStart = cpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (auto _ : state) std::this_thread::sleep_for(100ms);
  const double cpu = cpuSeconds() - cpuStart;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const auto frames = static_cast<double>(track->source()->framesPushed() - framesBefore);
  track->source()->removeSink(sink.get());
  auto values = latencies.sorted();
  auto percentile = [&](double p) {
    return values.empty() ? 0.0 : values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
  };
  state.counters["cores"] = cpu / wall;
  state.counters["fps"] = frames / wall;
  state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000.0 / frames : 0.0;
  state.counters["p50_ms"] = percentile(0.5);
  state.counters["p99_ms"] = percentile(0.99);
  state.counters["width"] = sizes->width.load();
  state.counters["height"] = sizes->height.load();
  if (encoder) {
    const auto [in, out] = encoder->counts();
    state.counters["frames_in"] = static_cast<double>(in);
    state.counters["frames_encoded"] = static_cast<double>(out);
  }
  loop.runUntilComplete(track->stop());
  loop.runUntilComplete(stream->dispose());
  sink.reset();
  interception.reset();
  binding.reset();
}
BENCHMARK(CaptureWindow1080p)
    ->ArgNames({"encode", "repaint", "damage"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The conversion alone: one 1920x1080 BGRx image into I420.
void ConvertBgrxToI420_1080p(benchmark::State& state) {
  std::vector<std::uint8_t> pixels(1920 * 1080 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
  const auto placement = fitContent(1920, 1080, 1920, 1080);
  FrameBufferPool buffers(1);
  for (auto _ : state) {
    auto frame = bgrxToI420(pixels.data(), 1920 * 4, 1920, 1080, 1920, 1080, placement, 0,
                            buffers.take(rtc::frameByteSize(rtc::PixelFormat::i420, 1920, 1080)));
    benchmark::DoNotOptimize(frame.data->data());
  }
}
BENCHMARK(ConvertBgrxToI420_1080p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane::native::capture

BENCHMARK_MAIN();
