/*
 * Each lookup splits the description afresh, compares whole lines and returns the first hit; no
 * state is kept between calls.
 */
#include "rtc/testing/sdp_codecs.h"

#include <algorithm>
#include <regex>
#include <sstream>

namespace orvane::rtc::testing {

std::vector<std::string> sdpLines(const std::string& sdp) {
  std::vector<std::string> lines;
  std::istringstream in(sdp);
  for (std::string line; std::getline(in, line);) {
    // getline stops at LF and leaves the CR of SDP's CRLF endings, which would make the whole-line
    // comparisons below fail.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool hasSdpLine(const std::string& sdp, const std::string& line) {
  const auto lines = sdpLines(sdp);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string payloadTypeOf(const std::string& sdp, const std::string& codec) {
  static const std::regex kRtpmap("a=rtpmap:([0-9]+) ([^/]+)/90000");
  for (const auto& line : sdpLines(sdp)) {
    std::smatch match;
    if (std::regex_match(line, match, kRtpmap) && match[2] == codec) return match[1];
  }
  return "";
}

std::string retransmissionPayloadTypeOf(const std::string& sdp, const std::string& payloadType) {
  // For payload type 96, "a=fmtp:97 apt=96" gives 97 once "a=rtpmap:97 rtx/90000" is found too. A
  // line with more parameters after apt does not match.
  static const std::regex kApt("a=fmtp:([0-9]+) apt=([0-9]+)");
  for (const auto& line : sdpLines(sdp)) {
    std::smatch match;
    if (std::regex_match(line, match, kApt) && match[2] == payloadType &&
        hasSdpLine(sdp, "a=rtpmap:" + match[1].str() + " rtx/90000")) {
      return match[1];
    }
  }
  return "";
}

}  // namespace orvane::rtc::testing
