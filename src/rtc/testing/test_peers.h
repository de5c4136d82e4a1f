// Two real peers in one process on 127.0.0.1, for the integration tests:
// a host that sends video and opens the session's three data channels, and
// a phone that answers, decodes the video and collects the channels.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/async/asio_loop.h"
#include "core/async/stream.h"
#include "rtc/gst/gst_engine.h"
#include "rtc/media_stream.h"
#include "rtc/peer_connection.h"

namespace orvane::rtc::testing {

// Runs the loop until done() holds or the limit passes; false on the limit.
bool runUntil(AsioLoop& loop, const std::function<bool()>& done, Duration limit = std::chrono::seconds(20));

// Pushes black-and-grey 320x240 I420 frames at 30 fps from its own thread.
class FramePusher {
 public:
  explicit FramePusher(std::shared_ptr<VideoTrackSource> source, int width = 320, int height = 240);
  ~FramePusher();

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

class TestPeers {
 public:
  explicit TestPeers(AsioLoop& loop, gst::EngineOptions options = {});
  ~TestPeers();

  // Creates both connections with the configuration map (ICE servers may be
  // empty), the host's video transceiver and data channels, and the phone's
  // receive transceiver, and wires candidates both ways.
  void create(ValueMap configuration = {});
  // Offer from the host, answer from the phone; true when both applied.
  // Candidates are handed over after the description they belong to.
  bool negotiate(bool iceRestart = false);
  bool waitConnected();
  std::uint64_t framesDecoded() const;
  std::shared_ptr<DataChannel> phoneChannel(const std::string& label) const;

  AsioLoop& loop;
  std::shared_ptr<gst::GstWebRtcEngine> engine;
  std::shared_ptr<PeerConnection> host;
  std::shared_ptr<PeerConnection> phone;
  std::shared_ptr<MediaStreamTrack> track;
  std::shared_ptr<RtpSender> sender;
  std::vector<std::shared_ptr<DataChannel>> hostChannels;
  std::vector<std::shared_ptr<DataChannel>> phoneChannels;
  std::vector<std::shared_ptr<MediaStreamTrack>> phoneTracks;
  std::vector<IceCandidate> hostCandidates;
  std::vector<PeerConnectionState> hostStates;
  PeerConnectionState phoneState = PeerConnectionState::newState;

 private:
  std::vector<StreamSubscription> subscriptions_;
  bool hostHasAnswer_ = false;
  bool phoneHasOffer_ = false;
  std::vector<IceCandidate> heldForPhone_;
  std::vector<IceCandidate> heldForHost_;
};

}  // namespace orvane::rtc::testing
