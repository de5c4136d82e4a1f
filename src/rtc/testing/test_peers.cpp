/*
 * Drives a host and a phone connection from one event loop, blocking on each future in turn.
 * create must come before negotiate, because it makes both connections and the listeners between
 * them. Candidates that turn up before the other side has its remote description are held, and
 * negotiate hands them over. The listeners also fill the public vectors and states that
 * waitConnected, framesDecoded and phoneChannel read. Video comes from FramePusher, which feeds a
 * source from a thread of its own.
 */
#include "rtc/testing/test_peers.h"

#include "core/async/spawn.h"
#include "core/async/timer.h"

namespace orvane::rtc::testing {

bool runUntil(AsioLoop& loop, const std::function<bool()>& done, Duration limit) {
  bool expired = false;
  auto timer = Timer::oneShot(limit, [&expired] { expired = true; });
  loop.runUntil([&] { return expired || done(); });
  // Asked once more after the loop stops, so a condition that comes true together with the limit
  // still counts as success.
  return done();
}

// running_ is declared before thread_, so it is already true when the new thread first reads it;
// the order of the two members matters.
FramePusher::FramePusher(std::shared_ptr<VideoTrackSource> source, int width, int height)
    : thread_([this, source, width, height] {
        std::int64_t n = 0;
        while (running_.load()) {
          // The timestamp follows the frame number and not the clock: frame 30 is stamped
          // 999,999,990 ns, however long the sleeps took.
          auto frame = makeBlackFrame(PixelFormat::i420, width, height, n * 33'333'333);
          // The frame's bytes are const, so the bar is drawn in a copy. Each frame gets a new one,
          // as sinks may still hold the last.
          auto bytes = std::make_shared<Bytes>(*frame.data);
          // A moving bar so that the encoder has something to encode.
          const int bar = static_cast<int>(n % width);
          // Only the Y plane is written, whose rows start at offset 0 and lie width bytes apart.
          // At width 320, frame 325 sets byte 5 of each row.
          for (int row = 0; row < height; ++row) (*bytes)[static_cast<std::size_t>(row * width + bar)] = 200;
          frame.data = bytes;
          source->pushFrame(frame);
          ++n;
          std::this_thread::sleep_for(std::chrono::milliseconds(33));
        }
      }) {}

// The thread sees the flag after its current frame and sleep, so the join can take some 33 ms.
FramePusher::~FramePusher() {
  running_ = false;
  thread_.join();
}

TestPeers::TestPeers(AsioLoop& loop, gst::EngineOptions options) : loop(loop) {
  if (options.localAddresses.empty()) options.localAddresses = {"127.0.0.1"};
  engine = gst::GstWebRtcEngine::create(loop, options);
  loop.runUntilComplete(engine->initialize());
}

// The subscriptions go first: their listeners capture this, and the loop turns again during the
// two disposals. Both pointers are null if create was not called.
TestPeers::~TestPeers() {
  subscriptions_.clear();
  if (host) loop.runUntilComplete(host->dispose());
  if (phone) loop.runUntilComplete(phone->dispose());
}

void TestPeers::create(ValueMap configuration) {
  if (!configuration.contains("bundlePolicy")) configuration.set("bundlePolicy", "max-bundle");
  host = loop.runUntilComplete(engine->createPeerConnection(configuration));
  phone = loop.runUntilComplete(engine->createPeerConnection(configuration));
  track = std::make_shared<MediaStreamTrack>("host-video", "video", std::make_shared<VideoTrackSource>(), false);
  TransceiverInit send;
  send.sendEncodings = {RtpEncodingParameters{.active = true, .maxBitrate = 6'000'000, .maxFramerate = 30,
                                              .scaleResolutionDownBy = 1.0, .numTemporalLayers = 1,
                                              .priority = "low"}};
  sender = loop.runUntilComplete(host->addTransceiver(track, send))->sender();
  TransceiverInit receive;
  receive.direction = TransceiverDirection::recvonly;
  loop.runUntilComplete(phone->addTransceiver(nullptr, receive));
  struct Channel {
    const char* label;
    bool ordered;
    std::optional<int> maxRetransmits;
  };
  // "control" is ordered and has no retransmission limit, so it is reliable. The other two may
  // deliver out of order and give a message up after one retransmission.
  for (const Channel& c : {Channel{"control", true, std::nullopt}, Channel{"pointer", false, 1},
                           Channel{"artwork", false, 1}}) {
    DataChannelInit init;
    init.ordered = c.ordered;
    init.maxRetransmits = c.maxRetransmits;
    init.protocol = "sctp";
    hostChannels.push_back(loop.runUntilComplete(host->createDataChannel(c.label, init)));
  }
  subscriptions_.push_back(host->iceCandidates().listen([this](const IceCandidate& candidate) {
    hostCandidates.push_back(candidate);
    if (!phoneHasOffer_) {
      heldForPhone_.push_back(candidate);
    } else if (phone) {
      // Spawned and not waited for, since this listener can run while the loop is already turning
      // inside runUntilComplete. The empty handler drops the error of a failed add.
      spawn(phone->addCandidate(candidate), [](std::exception_ptr) {});
    }
  }));
  // As over real signaling, each side's candidates arrive after its
  // description.
  subscriptions_.push_back(phone->iceCandidates().listen([this](const IceCandidate& candidate) {
    if (!hostHasAnswer_) {
      heldForHost_.push_back(candidate);
    } else if (host) {
      spawn(host->addCandidate(candidate), [](std::exception_ptr) {});
    }
  }));
  // The host's states are kept as a history, while for the phone just the latest is stored.
  subscriptions_.push_back(
      host->connectionStates().listen([this](const PeerConnectionState& s) { hostStates.push_back(s); }));
  subscriptions_.push_back(phone->connectionStates().listen([this](const PeerConnectionState& s) { phoneState = s; }));
  subscriptions_.push_back(phone->dataChannels().listen(
      [this](const std::shared_ptr<DataChannel>& channel) { phoneChannels.push_back(channel); }));
  subscriptions_.push_back(
      phone->tracks().listen([this](const TrackEvent& event) { phoneTracks.push_back(event.track); }));
}

bool TestPeers::negotiate(bool iceRestart) {
  ValueMap constraints{{"offerToReceiveAudio", false}, {"offerToReceiveVideo", false}};
  if (iceRestart) constraints.set("iceRestart", true);
  // Reset in each round, so that in an ICE restart the new candidates wait for the new
  // descriptions and are not added against the old ones.
  hostHasAnswer_ = false;
  phoneHasOffer_ = false;
  auto offer = loop.runUntilComplete(host->createOffer(constraints));
  loop.runUntilComplete(host->setLocalDescription(offer));
  loop.runUntilComplete(phone->setRemoteDescription(offer));
  // Set before the held candidates are handed over: those that arrive while the loop turns below
  // then go straight to the phone, not into a list that is emptied once per round. The host's side
  // follows the same order.
  phoneHasOffer_ = true;
  for (auto& candidate : std::exchange(heldForPhone_, {})) loop.runUntilComplete(phone->addCandidate(candidate));
  auto answer = loop.runUntilComplete(phone->createAnswer({}));
  loop.runUntilComplete(phone->setLocalDescription(answer));
  loop.runUntilComplete(host->setRemoteDescription(answer));
  hostHasAnswer_ = true;
  for (auto& candidate : std::exchange(heldForHost_, {})) loop.runUntilComplete(host->addCandidate(candidate));
  return true;
}

// Looks at the host's latest state, so an earlier connected followed by another state does not
// count. After an ICE restart during which both states stay connected, it returns at once.
bool TestPeers::waitConnected() {
  return runUntil(loop, [this] {
    return !hostStates.empty() && hostStates.back() == PeerConnectionState::connected &&
           phoneState == PeerConnectionState::connected;
  });
}

// Sums what was pushed into the sources of the phone's tracks, so it is 0 until a track has
// arrived.
std::uint64_t TestPeers::framesDecoded() const {
  std::uint64_t frames = 0;
  for (const auto& t : phoneTracks) frames += t->source()->framesPushed();
  return frames;
}

// Null until the phone has been told of the channel, so callers wait for it first. With equal
// labels the earliest one is returned.
std::shared_ptr<DataChannel> TestPeers::phoneChannel(const std::string& label) const {
  for (const auto& channel : phoneChannels) {
    if (channel->label() == label) return channel;
  }
  return nullptr;
}

}  // namespace orvane::rtc::testing
