// The phone simulator's answering peer: takes the host's offer and
// candidates, answers, decodes the video and reports what happens as JSON
// lines. Lines in (one JSON object each):
//   {"type": "offer", "sdp": text}
//   {"type": "candidate", "candidate": text, "sdpMid": text|null, "sdpMLineIndex": int|null}
//   {"type": "send", "label": text, "text": text}
//   {"type": "quit"}
// Lines out:
//   {"type": "answer", "sdp": text}
//   {"type": "candidate", "candidate", "sdpMid", "sdpMLineIndex"}
//   {"type": "state", "state": "connected"|...}
//   {"type": "channel", "label": text, "state": "open"|...}
//   {"type": "message", "label": text, "text": text}
//   {"type": "frames", "count": int, "width": int, "height": int, "centre": "#rrggbb"}
//     (every second while video arrives; centre: the latest frame's colour at its centre)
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

  PhonePeer(std::shared_ptr<rtc::WebRtcEngine> engine, Output output);

  // Handles one input line; false once "quit" was read. Malformed lines
  // are answered with an "error" line.
  bool handleLine(const std::string& line);

  // Sends a text on the open data channel of that label; StateError when
  // there is none.
  void send(const std::string& label, std::string text);

  // Drops the peer connection, its channels and the frame count: the next
  // offer starts a new connection (the host rebuilt its own).
  void reset();

 private:
  class FrameCounter;
  static Task<void> answer(std::shared_ptr<PhonePeer> self, std::string sdp);
  void watchConnection(const std::shared_ptr<rtc::PeerConnection>& pc);
  void watch(const std::shared_ptr<rtc::DataChannel>& channel);
  void error(const std::string& message);

  std::shared_ptr<rtc::WebRtcEngine> engine_;
  Output output_;
  std::shared_ptr<rtc::PeerConnection> connection_;
  std::vector<std::shared_ptr<rtc::DataChannel>> channels_;
  std::vector<StreamSubscription> subscriptions_;
  std::shared_ptr<FrameCounter> frames_;
  Timer report_;
};

}  // namespace orvane::phone
