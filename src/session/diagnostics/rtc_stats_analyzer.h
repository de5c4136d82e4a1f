// Turns a peer connection's statistics report into one ConnectionDiagnostics
// sample. One analyzer per session: it remembers the previous video counters
// so that it can derive rates and notice a video stream that stopped
// advancing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rtc/rtc_types.h"
#include "session/diagnostics/connection_diagnostics.h"

namespace orvane::session {

// The counters of the busiest outbound video stream of one report.
struct VideoCounters {
  std::string reportId;
  std::optional<std::int64_t> bytes;
  std::optional<std::int64_t> packets;
  std::optional<std::int64_t> packetsLost;
  std::optional<std::int64_t> frames;
  std::optional<double> framesPerSecond;
  std::optional<double> jitterSeconds;
};

class RtcStatsAnalyzer {
 public:
  // Malformed entries never fail: a value of the wrong kind counts as absent.
  // videoExpected: a source is being shared to the phone, so video that does
  // not advance is reported as waiting or stalled. The sample is taken at
  // the loop's UTC time.
  ConnectionDiagnostics analyze(const std::vector<rtc::StatsReport>& report, bool videoExpected);

  // Forgets the video history (when sampling starts or stops and when the
  // video expectation changes).
  void resetVideo();

 private:
  VideoFlowState noProgress();

  std::optional<VideoCounters> previous_;
  std::optional<UtcTime> previousAt_;
  bool tracking_ = false;
  bool hasFlowed_ = false;
  int samplesWithoutProgress_ = 0;
};

}  // namespace orvane::session
