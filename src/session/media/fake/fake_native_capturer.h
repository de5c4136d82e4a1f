// The native capture side of the WebRTC binding for tests: answers the
// "pldSourceType" display-media requests and the capture methods the way the
// shell does, records every call, and lets a test change, fail, withhold or
// drop answers. Like the shell it keeps at most one reusable track and
// refuses a second one with "window_capture_already_prepared".
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/async/future.h"
#include "core/value.h"
#include "rtc/rtc_binding.h"

namespace orvane::session {

class FakeNativeCapturer {
 public:
  struct Call {
    std::string method;  // "getDisplayMedia" for a display-media request
    Value arguments;     // the constraints map for a display-media request
  };

  // Installs itself in front of the binding's handlers.
  explicit FakeNativeCapturer(std::shared_ptr<rtc::RtcBinding> binding);

  // Answers by method ("pldSwitchWindowCapture", "pldSwitchDisplayCapture",
  // "pldPauseWindowCapture": true; "pldGetCaptureStatus": null) unless set.
  void setAnswer(const std::string& method, Value answer) { answers_[method] = std::move(answer); }
  // The method (or "getDisplayMedia") fails with this PlatformException code.
  void failWith(const std::string& method, std::string code) { failures_[method] = std::move(code); }
  // The method (or "getDisplayMedia") is not implemented.
  void setMissing(const std::string& method) { missing_.insert(method); }
  void clearFailures() {
    failures_.clear();
    missing_.clear();
  }
  // Answers of the method wait until release(); held answers are worked out
  // at release time.
  void hold(const std::string& method) { held_.insert(method); }
  // Answers the oldest held call of the method; false when there is none.
  bool release(const std::string& method);
  // Display-media answers name a stream without a video track.
  void setProduceVideoTrack(bool produce) { produceVideoTrack_ = produce; }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<std::string> methods() const;
  int countOf(const std::string& method) const;
  // Tracks made and stopped; the reusable track's id ("" when none).
  int tracksCreated() const { return tracksCreated_; }
  int tracksStopped() const { return tracksStopped_; }
  const std::string& reusableTrackId() const { return reusableTrackId_; }

 private:
  struct Pending {
    std::string method;
    Completer<Value> answer;
    std::function<Value()> produce;
  };

  Future<Value> answer(const std::string& method, Value arguments, std::function<Value()> produce);
  Value produceStream();

  std::shared_ptr<rtc::RtcBinding> binding_;
  std::vector<Call> calls_;
  std::map<std::string, Value> answers_;
  std::map<std::string, std::string> failures_;
  std::set<std::string> missing_;
  std::set<std::string> held_;
  std::deque<Pending> pending_;
  bool produceVideoTrack_ = true;
  int streamsCreated_ = 0;
  int tracksCreated_ = 0;
  int tracksStopped_ = 0;
  std::string reusableTrackId_;
};

}  // namespace orvane::session
