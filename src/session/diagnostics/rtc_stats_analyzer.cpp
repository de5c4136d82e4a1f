/*
 * Derives one diagnostics sample from a statistics report and the counters remembered from the
 * sample before. The path gives route and round-trip time; the busiest outbound video stream gives
 * bitrate, frame rate and loss as differences over the elapsed time. A run of samples without
 * progress moves the flow to stalled, and loss, round-trip time and flow together decide the
 * quality. The first sample of a stream can only serve as a baseline, since there is nothing to
 * compare it with.
 */
#include "session/diagnostics/rtc_stats_analyzer.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "session/diagnostics/connection_path.h"
#include "session/diagnostics/stats_values.h"

namespace orvane::session {
namespace {

// From the third sample in a row without progress on, the video is stalled.
constexpr int kStallAfterSamples = 3;

// The fallback is read only when the first key yields no integer.
std::optional<std::int64_t> firstInteger(const ValueMap& values, std::string_view key, std::string_view fallback) {
  if (auto value = statsInteger(values, key)) return value;
  return statsInteger(values, fallback);
}

VideoCounters countersOf(const rtc::StatsReport& entry) {
  const auto& values = entry.values;
  return VideoCounters{
      .reportId = entry.id,
      .bytes = firstInteger(values, "bytesReceived", "bytesSent"),
      .packets = firstInteger(values, "packetsReceived", "packetsSent"),
      .packetsLost = statsInteger(values, "packetsLost"),
      .frames = firstInteger(values, "framesDecoded", "framesEncoded"),
      .framesPerSecond = statsReal(values, "framesPerSecond"),
      .jitterSeconds = statsReal(values, "jitter"),
  };
}

// The first of kind, mediaType and codec that is present decides: a kind of "audio" is final even
// if the codec is a video one.
bool isVideo(const rtc::StatsReport& entry, const std::set<std::string>& videoCodecIds) {
  if (auto kind = statsText(entry.values, "kind")) return *kind == "video";
  if (auto mediaType = statsText(entry.values, "mediaType")) return *mediaType == "video";
  auto codecId = statsText(entry.values, "codecId");
  return codecId && videoCodecIds.contains(*codecId);
}

// Collects the video codec ids in a first pass, because a stream may come before its codec in the
// report. On equal byte counts the earlier stream stays.
std::optional<VideoCounters> busiestVideoStream(const std::vector<rtc::StatsReport>& report) {
  std::set<std::string> videoCodecIds;
  for (const auto& entry : report) {
    if (entry.type != "codec") continue;
    auto mimeType = statsText(entry.values, "mimeType");
    if (mimeType && mimeType->starts_with("video/")) videoCodecIds.insert(entry.id);
  }
  std::optional<VideoCounters> busiest;
  for (const auto& entry : report) {
    if (entry.type != "outbound-rtp" || !isVideo(entry, videoCodecIds)) continue;
    auto counters = countersOf(entry);
    // An absent byte count ranks below every present one.
    if (!busiest || (counters.bytes && (!busiest->bytes || *counters.bytes > *busiest->bytes))) {
      busiest = std::move(counters);
    }
  }
  return busiest;
}

// current - previous when both are known and the counter did not go back.
std::optional<std::int64_t> delta(const std::optional<std::int64_t>& current,
                                  const std::optional<std::int64_t>& previous) {
  // A counter that went back, as after a restart, gives none rather than a negative rate.
  if (!current || !previous || *current < *previous) return std::nullopt;
  std::int64_t result = 0;
  // Guards against a negative previous value with a large current one, whose difference may not
  // fit.
  if (__builtin_sub_overflow(*current, *previous, &result)) return std::nullopt;
  return result;
}

double clampPercent(double percent) { return std::clamp(percent, 0.0, 100.0); }

// Lost packets as a share of sent plus lost between two samples: 90 sent and 10 lost give 10 /
// 100, so 10 percent. None when a counter is missing or went back, or when nothing moved.
std::optional<double> counterLoss(const VideoCounters& current, const VideoCounters& previous) {
  const auto packets = delta(current.packets, previous.packets);
  const auto lost = delta(current.packetsLost, previous.packetsLost);
  if (!packets || !lost) return std::nullopt;
  const double total = static_cast<double>(*packets) + static_cast<double>(*lost);
  if (total <= 0) return std::nullopt;
  return clampPercent(static_cast<double>(*lost) / total * 100);
}

// Takes the first video entry that has a usable fraction; 0.5 becomes 50 percent. A missing kind
// or mediaType simply compares unequal to "video".
std::optional<double> remotePacketLoss(const std::vector<rtc::StatsReport>& report) {
  for (const auto& entry : report) {
    if (entry.type != "remote-inbound-rtp") continue;
    if (statsText(entry.values, "kind") != "video" && statsText(entry.values, "mediaType") != "video") continue;
    if (auto fraction = statsReal(entry.values, "fractionLost")) return clampPercent(*fraction * 100);
  }
  return std::nullopt;
}

// 250000 bytes in 2 seconds give 1000 kbit/s. The caller passes only positive seconds.
std::optional<std::int64_t> kilobitsPerSecond(std::int64_t bytes, double seconds) {
  const double kbps = std::round(static_cast<double>(bytes) * 8 / seconds / 1000);
  // The bound lies just below the largest 64-bit integer, so the cast that follows stays in range.
  if (!std::isfinite(kbps) || std::fabs(kbps) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(kbps);
}

// The order matters: every test for poor comes before those for degraded, so a loss of 3 percent
// with a round trip of 800 ms is poor. Absent values trigger no threshold. Without flowing video
// the result is never good, only unknown at best.
ConnectionQuality qualityOf(const std::optional<double>& loss, const std::optional<double>& rtt, VideoFlowState flow) {
  if (flow == VideoFlowState::stalled) return ConnectionQuality::poor;
  if (loss && *loss >= 10) return ConnectionQuality::poor;
  if (rtt && *rtt >= 800) return ConnectionQuality::poor;
  if (loss && *loss >= 3) return ConnectionQuality::degraded;
  if (rtt && *rtt >= 300) return ConnectionQuality::degraded;
  if (flow == VideoFlowState::flowing) return ConnectionQuality::good;
  return ConnectionQuality::unknown;
}

}  // namespace

void RtcStatsAnalyzer::resetVideo() {
  previous_.reset();
  previousAt_.reset();
  tracking_ = false;
  hasFlowed_ = false;
  samplesWithoutProgress_ = 0;
}

// Counts this sample as one without progress. The first two keep the earlier impression, flowing
// if video has ever advanced since the last reset and waiting otherwise; the third is stalled.
VideoFlowState RtcStatsAnalyzer::noProgress() {
  ++samplesWithoutProgress_;
  if (samplesWithoutProgress_ >= kStallAfterSamples) return VideoFlowState::stalled;
  return hasFlowed_ ? VideoFlowState::flowing : VideoFlowState::waiting;
}

ConnectionDiagnostics RtcStatsAnalyzer::analyze(const std::vector<rtc::StatsReport>& report, bool videoExpected) {
  // Read once, so the sample's timestamp and the baseline for the next interval are the same
  // instant.
  const UtcTime now = utcNow();
  const ConnectionPath path = connectionPathOf(report);

  ConnectionDiagnostics sample;
  sample.sampledAt = now;
  sample.route = path.route;
  sample.roundTripTimeMs = path.roundTripTimeMs;
  sample.relayTransport = path.relayTransport;

  // Without expected video a known route is enough for good; loss and round-trip time are reported
  // but not judged. The reset makes the next expected video start from a new baseline.
  if (!videoExpected) {
    resetVideo();
    sample.quality = path.route == ConnectionRoute::unknown ? ConnectionQuality::unknown : ConnectionQuality::good;
    sample.videoFlow = VideoFlowState::inactive;
    sample.packetLossPercent = remotePacketLoss(report);
    return sample;
  }

  // tracking_ is set after the reset because the reset clears it.
  if (!tracking_) {
    resetVideo();
    tracking_ = true;
  }
  auto current = busiestVideoStream(report);
  if (!current) {
    // A missing stream counts towards a stall like a standing one. Dropping previous_ makes a
    // stream that returns start with a baseline.
    sample.videoFlow = noProgress();
    previous_.reset();
    previousAt_ = now;
  } else {
    if (current->jitterSeconds) sample.jitterMs = *current->jitterSeconds * 1000;
    const double elapsedSeconds = previousAt_ ? std::chrono::duration<double>(now - *previousAt_).count() : 0.0;
    // Counters of another stream id have no relation to these, and the elapsed time must be
    // positive because it is a divisor.
    const bool comparable = previous_ && previous_->reportId == current->reportId && previousAt_ && elapsedSeconds > 0;
    if (comparable) {
      const auto bytes = delta(current->bytes, previous_->bytes);
      if (bytes) sample.bitrateKbps = kilobitsPerSecond(*bytes, elapsedSeconds);
      const auto frames = delta(current->frames, previous_->frames);
      // Prefers the measured rate, 60 frames in 2 seconds being 30, over the rate that the report
      // states.
      sample.framesPerSecond =
          frames ? std::optional<double>(static_cast<double>(*frames) / elapsedSeconds) : current->framesPerSecond;
      sample.packetLossPercent = counterLoss(*current, *previous_);
      // When both samples have frame counts, these alone decide: bytes that grow while frames
      // stand still are no progress. Bytes count only when a frame count is missing. A counter
      // that went back counts as 0.
      const bool countFrames = current->frames && previous_->frames;
      const std::int64_t progress = countFrames ? frames.value_or(0) : bytes.value_or(0);
      if (progress > 0) {
        hasFlowed_ = true;
        samplesWithoutProgress_ = 0;
        sample.videoFlow = VideoFlowState::flowing;
      } else {
        sample.videoFlow = noProgress();
      }
    } else {
      // A new baseline ends the current run of samples without progress, but hasFlowed_ is kept.
      samplesWithoutProgress_ = 0;
      sample.videoFlow = VideoFlowState::waiting;
      sample.framesPerSecond = current->framesPerSecond;
    }
    // Replaced only now, because the comparison above needs the old counters.
    previous_ = std::move(current);
    previousAt_ = now;
  }

  // Loss from the stream's own counters comes first; the remote side's figure fills in when there
  // is none. This must precede qualityOf, which judges the result.
  if (!sample.packetLossPercent) sample.packetLossPercent = remotePacketLoss(report);
  sample.quality = qualityOf(sample.packetLossPercent, sample.roundTripTimeMs, sample.videoFlow);
  return sample;
}

}  // namespace orvane::session
