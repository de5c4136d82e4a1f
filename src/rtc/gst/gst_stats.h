// Reads the reply of webrtcbin's "get-stats" into RawStats entries.
#pragma once

#include <gst/gst.h>

#include <vector>

#include "rtc/stats_mapping.h"

namespace orvane::rtc::gst {

std::vector<RawStats> readGstStats(const GstStructure* reply);

}  // namespace orvane::rtc::gst
