// The phone simulator's answering peer: takes the host's offer and
// candidates, answers, decodes the video and reports what happens as JSON
// lines. Lines in (one JSON object each):
//   {"type": "offer", "sdp": text}
//   {"type": "candidate", "candidate": text, "sdpMid": text|null, "sdpMLineIndex": int|null}
//   {"type": "send", "label": text, "text": text}
//   {"type": "quit"}
//   {"type": "vanish"}  (leaves at once without closing the connection, as
//                        a phone that disappears; only when the peer was
//                        given a way to vanish)
// Lines out:
//   {"type": "answer", "sdp": text}
//   {"type": "candidate", "candidate", "sdpMid", "sdpMLineIndex"}
//   {"type": "state", "state": "connected"|...}
//   {"type": "channel", "label": text, "state": "open"|..., "id": int|null}
//   {"type": "message", "label": text, "text": text}
//   {"type": "frames", "count": int, "width": int, "height": int, "centre": "#rrggbb",
//    "streams": int, "stream": text}
//     (every second while video arrives; "centre": the latest frame's colour
//     at its centre; "streams": video tracks received, "stream": the id of
//     the last one)
//   {"type": "colour", "centre": "#rrggbb", "atNs": int}
//     (only when asked for: each time the decoded frame's centre colour
//     changes noticeably, the first decoded frame included; "atNs": the
//     steady clock's nanoseconds when the frame reached the peer decoded)
//   {"type": "error", "message": text}
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/timer.h"
#include "core/value.h"
#include "rtc/webrtc_engine.h"

namespace orvane::phone {

class PhonePeer : public std::enable_shared_from_this<PhonePeer> {
 public:
  using Output = std::function<void(const ValueMap& line)>;

  // configuration: the peer connection's (see RtcConfiguration), with
  // "bundlePolicy" "max-bundle" unless it says otherwise. reportColours
  // turns the "colour" lines on.
  PhonePeer(std::shared_ptr<rtc::WebRtcEngine> engine, Output output, std::function<void()> vanish = {},
            ValueMap configuration = {}, bool reportColours = false);

  // Handles one input line; false once "quit" was read. Malformed lines
  // are answered with an "error" line.
  bool handleLine(const std::string& line);

  // Sends a text on the open data channel of that label; StateError when
  // there is none.
  void send(const std::string& label, std::string text);

  // Drops the peer connection, its channels, the frame and stream counts: the next
  // offer starts a new connection (the host rebuilt its own).
  void reset();

 private:
  class FrameCounter;
  static Task<void> answer(std::shared_ptr<PhonePeer> self, std::string sdp);
  void watchConnection(const std::shared_ptr<rtc::PeerConnection>& pc);
  void watch(const std::shared_ptr<rtc::DataChannel>& channel);
  void reportColourChanges();
  void error(const std::string& message);

  std::shared_ptr<rtc::WebRtcEngine> engine_;
  Output output_;
  std::function<void()> vanish_;
  ValueMap configuration_;
  bool reportColours_;
  std::shared_ptr<rtc::PeerConnection> connection_;
  std::vector<std::shared_ptr<rtc::DataChannel>> channels_;
  std::vector<StreamSubscription> subscriptions_;
  std::shared_ptr<FrameCounter> frames_;
  int streams_ = 0;
  std::string stream_;
  Timer report_;
};

}  // namespace orvane::phone
