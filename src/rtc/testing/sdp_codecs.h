// What the tests read of a description's video codecs: its lines, the
// payload type of a codec and the retransmission (RTX) payload that
// repairs it.
#pragma once

#include <string>
#include <vector>

namespace orvane::rtc::testing {

// The description's lines, without their endings.
std::vector<std::string> sdpLines(const std::string& sdp);

bool hasSdpLine(const std::string& sdp, const std::string& line);

// The payload type "a=rtpmap:<type> <codec>/90000" gives the codec ("H264",
// "VP8"); empty when none does.
std::string payloadTypeOf(const std::string& sdp, const std::string& codec);

// The RTX payload type ("a=rtpmap:<type> rtx/90000") whose
// "a=fmtp:<type> apt=" names the payload type; empty when none does.
std::string retransmissionPayloadTypeOf(const std::string& sdp, const std::string& payloadType);

}  // namespace orvane::rtc::testing
