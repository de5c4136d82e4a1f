/*
 * Answers WebRTC offers that come in as JSON lines and reports what the connection then does as
 * typed output maps. handleLine parses a line and starts the work for it; an offer runs through
 * answer, which creates one connection, subscribes to its events and puts out the answer. Tracks
 * feed a shared frame counter on the decoder's thread, whose values come back through a one-second
 * report and, if asked for, through colour changes posted to the loop. A candidate needs the
 * connection an offer has created, and a send needs an open channel. Listeners and error callbacks
 * hold the peer weakly, so a late event finds it gone instead of keeping it alive.
 */
#include "phone_peer.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <cstdio>

#include "core/async/loop.h"
#include "core/async/spawn.h"
#include "core/errors.h"
#include "core/json.h"
#include "frame_colour.h"

namespace orvane::phone {
namespace {

ValueMap answerLine(const std::string& sdp) { return ValueMap{{"type", "answer"}, {"sdp", sdp}}; }

// The mask keeps 24 bits, so the text is at most "#", six digits and the terminator, which just
// fills the 8 bytes: 0xff0000 gives "#ff0000".
std::string colourText(std::uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb & 0xffffff));
  return text;
}

}  // namespace

// Written on the decoder's thread and read from the loop. Each value is atomic by itself, but not
// the four together, so a report may mix the numbers of two neighbouring frames.
class PhonePeer::FrameCounter final : public rtc::VideoSink {
 public:
  // Called on the decoder's thread with the new centre colour and the
  // steady-clock time of its decoding.
  using ColourChange = std::function<void(std::uint32_t colour, std::int64_t atNs)>;

  void onFrame(const rtc::VideoFrame& frame) override {
    // Taken before the colour is computed, so that this work does not shift the reported time.
    const std::int64_t atNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    ++count;
    width = frame.width;
    height = frame.height;
    const auto colour = centreColour(frame);
    // A frame without a readable colour still counts, and centre keeps its previous value.
    if (!colour) return;
    centre = *colour;
    // The comparison is with the last reported colour, not the previous frame's, so a slow fade is
    // reported once its small steps add up. The first colour is reported unconditionally.
    if (colourChange_ && (!reported_ || noticeablyDifferent(*reported_, *colour))) {
      reported_ = *colour;
      colourChange_(*colour, atNs);
    }
  }

  bool reportsColours() const { return static_cast<bool>(colourChange_); }
  // Loop thread, before the counter receives its first frame.
  void reportColours(ColourChange change) { colourChange_ = std::move(change); }

  std::atomic<long long> count{0};
  std::atomic<std::uint32_t> centre{0};
  std::atomic<int> width{0};
  std::atomic<int> height{0};

 private:
  // Has no lock, so it must be set before addSink lets the decoder's thread read it. Empty means
  // that no changes are reported.
  ColourChange colourChange_;
  // Decoder thread only.
  std::optional<std::uint32_t> reported_;
};

PhonePeer::PhonePeer(std::shared_ptr<rtc::WebRtcEngine> engine, Output output, std::function<void()> vanish,
                     ValueMap configuration, bool reportColours)
    : engine_(std::move(engine)),
      output_(std::move(output)),
      vanish_(std::move(vanish)),
      configuration_(std::move(configuration)),
      reportColours_(reportColours),
      frames_(std::make_shared<FrameCounter>()) {
  if (!configuration_.contains("bundlePolicy")) configuration_.set("bundlePolicy", "max-bundle");
}

// Returns false when the caller should stop reading: on "quit", or on "vanish" if a callback was
// given. Without that callback "vanish" counts as an unknown type. A bad line becomes an error
// output and the result stays true.
bool PhonePeer::handleLine(const std::string& line) {
  try {
    const Value parsed = parseJson(line);
    if (!parsed.isMap()) throw FormatException("A line must hold a JSON object");
    const auto& map = parsed.asMap();
    const auto* type = map.get("type").ifString();
    if (!type) throw FormatException("A line needs a \"type\" text");
    if (*type == "quit") return false;
    if (*type == "vanish" && vanish_) {
      vanish_();
      return false;
    }
    if (*type == "offer") {
      const auto* sdp = map.get("sdp").ifString();
      if (!sdp) throw FormatException("An offer needs an \"sdp\" text");
      // The coroutine may go on after this call has returned, so its failures reach this callback
      // and not the catch below.
      spawn(answer(shared_from_this(), *sdp), [weak = weak_from_this()](std::exception_ptr e) {
        if (auto self = weak.lock()) self->error(errorTextOf(e));
      });
    } else if (*type == "candidate") {
      if (!connection_) throw StateError("A candidate arrived before the offer");
      const auto* candidate = map.get("candidate").ifString();
      if (!candidate) throw FormatException("A candidate needs a \"candidate\" text");
      rtc::IceCandidate ice{*candidate, std::nullopt, std::nullopt};
      if (const auto* mid = map.get("sdpMid").ifString()) ice.sdpMid = *mid;
      if (const auto* index = map.get("sdpMLineIndex").ifInt()) {
        // Checked before narrowing to int: 65536 gives an error line and the candidate is not
        // added.
        if (*index < 0 || *index > 65535) throw FormatException("sdpMLineIndex is out of range");
        ice.sdpMLineIndex = static_cast<int>(*index);
      }
      spawn(connection_->addCandidate(ice), [weak = weak_from_this()](std::exception_ptr e) {
        if (auto self = weak.lock()) self->error(errorTextOf(e));
      });
    } else if (*type == "send") {
      const auto* label = map.get("label").ifString();
      const auto* text = map.get("text").ifString();
      if (!label || !text) throw FormatException("A send needs \"label\" and \"text\" texts");
      send(*label, *text);
    } else {
      throw FormatException("Unknown line type " + *type);
    }
  } catch (const std::exception&) {
    error(errorTextOf(std::current_exception()));
  }
  return true;
}

// Uses the first open channel with the label. Closed channels stay in the list until a reset,
// hence the state check.
void PhonePeer::send(const std::string& label, std::string text) {
  for (const auto& channel : channels_) {
    if (channel->label() == label && channel->state() == rtc::DataChannelState::open) {
      spawn(channel->send(rtc::DataChannelMessage::fromText(std::move(text))),
            [weak = weak_from_this()](std::exception_ptr e) {
              if (auto self = weak.lock()) self->error(errorTextOf(e));
            });
      return;
    }
  }
  throw StateError("No open data channel " + label);
}

// Subscriptions go first, so the closing connection puts out nothing more. The counter is
// replaced, not zeroed, because the old decoder may still be writing to it.
void PhonePeer::reset() {
  subscriptions_.clear();
  channels_.clear();
  report_ = Timer();
  if (connection_) spawn(connection_->close(), [](std::exception_ptr) {});
  connection_.reset();
  frames_ = std::make_shared<FrameCounter>();
  streams_ = 0;
  stream_.clear();
}

// Takes both arguments by value because they must outlive the suspensions. A later offer reuses
// the existing connection.
Task<void> PhonePeer::answer(std::shared_ptr<PhonePeer> self, std::string sdp) {
  auto pc = self->connection_;
  if (!pc) {
    pc = co_await self->engine_->createPeerConnection(self->configuration_);
    // A reset or another offer may have come first: keep the first connection.
    if (self->connection_) {
      spawn(pc->close(), [](std::exception_ptr) {});
      pc = self->connection_;
    } else {
      // Set before the next suspension, so that an offer resuming meanwhile finds it. Only this
      // branch adds the transceiver, so repeated offers do not pile up more of them.
      self->connection_ = pc;
      self->watchConnection(pc);
      rtc::TransceiverInit receive;
      receive.direction = rtc::TransceiverDirection::recvonly;
      co_await pc->addTransceiver(nullptr, receive);
    }
  }
  rtc::SessionDescription offer{"offer", std::move(sdp)};
  co_await pc->setRemoteDescription(offer);
  auto answer = co_await pc->createAnswer(ValueMap());
  co_await pc->setLocalDescription(answer);
  // A reset during the waits above makes this answer stale, so it is dropped.
  if (self->connection_ != pc) co_return;
  self->output_(answerLine(answer.sdp));
}

void PhonePeer::watchConnection(const std::shared_ptr<rtc::PeerConnection>& pc) {
  std::weak_ptr<PhonePeer> weak = weak_from_this();
  subscriptions_.push_back(pc->iceCandidates().listen([weak](const rtc::IceCandidate& c) {
    if (auto me = weak.lock()) {
      me->output_({{"type", "candidate"},
                   {"candidate", c.candidate},
                   {"sdpMid", c.sdpMid ? Value(*c.sdpMid) : Value()},
                   {"sdpMLineIndex", c.sdpMLineIndex ? Value(*c.sdpMLineIndex) : Value()}});
    }
  }));
  subscriptions_.push_back(pc->connectionStates().listen([weak](const rtc::PeerConnectionState& s) {
    if (auto me = weak.lock()) me->output_({{"type", "state"}, {"state", std::string(rtc::toString(s))}});
  }));
  subscriptions_.push_back(pc->dataChannels().listen([weak](const std::shared_ptr<rtc::DataChannel>& ch) {
    if (auto me = weak.lock()) me->watch(ch);
  }));
  subscriptions_.push_back(pc->tracks().listen([weak](const rtc::TrackEvent& event) {
    auto me = weak.lock();
    if (!me || !event.track) return;
    if (me->reportColours_ && !me->frames_->reportsColours()) me->reportColourChanges();
    // Tracks of one connection share the counter: 30 frames from one and 20 from another give a
    // count of 50, while size and centre come from the latest frame.
    event.track->source()->addSink(me->frames_);
    ++me->streams_;
    me->stream_ = event.track->id();
    // A new track replaces the timer, which keeps it at one report a second. The count is a
    // running total, not a rate.
    me->report_ = Timer::periodic(std::chrono::seconds(1), [weak] {
      if (auto again = weak.lock()) {
        again->output_({{"type", "frames"},
                        {"count", again->frames_->count.load()},
                        {"width", again->frames_->width.load()},
                        {"height", again->frames_->height.load()},
                        {"centre", colourText(again->frames_->centre.load())},
                        {"streams", again->streams_},
                        {"stream", again->stream_}});
      }
    });
  }));
}

// Must run on the loop's thread, since the loop is captured here for the decoder's thread to post
// to. The counter is held weakly because it owns this callback and would otherwise keep itself
// alive.
void PhonePeer::reportColourChanges() {
  Loop* loop = &Loop::current();
  std::weak_ptr<PhonePeer> weak = weak_from_this();
  std::weak_ptr<FrameCounter> counter = frames_;
  frames_->reportColours([loop, weak, counter](std::uint32_t colour, std::int64_t atNs) {
    loop->post([weak, counter, colour, atNs] {
      auto me = weak.lock();
      // A reset dropped this counter with its connection.
      if (!me || me->frames_ != counter.lock()) return;
      me->output_({{"type", "colour"}, {"centre", colourText(colour)}, {"atNs", atNs}});
    });
  });
}

void PhonePeer::watch(const std::shared_ptr<rtc::DataChannel>& channel) {
  channels_.push_back(channel);
  std::weak_ptr<PhonePeer> weak = weak_from_this();
  const std::string label = channel->label();
  auto idOf = [](const rtc::DataChannel& ch) { return ch.id() ? Value(*ch.id()) : Value(); };
  // Reports the state at arrival, as the listener below covers later changes. Only this line
  // carries the id.
  output_({{"type", "channel"},
           {"label", label},
           {"state", std::string(rtc::toString(channel->state()))},
           {"id", idOf(*channel)}});
  subscriptions_.push_back(channel->stateChanges().listen([weak, label](const rtc::DataChannelState& s) {
    if (auto me = weak.lock()) me->output_({{"type", "channel"}, {"label", label}, {"state", std::string(rtc::toString(s))}});
  }));
  subscriptions_.push_back(channel->messages().listen([weak, label](const rtc::DataChannelMessage& m) {
    // Binary messages are dropped without an output line.
    if (auto me = weak.lock(); me && !m.binary) me->output_({{"type", "message"}, {"label", label}, {"text", m.text}});
  }));
}

void PhonePeer::error(const std::string& message) { output_({{"type", "error"}, {"message", message}}); }

}  // namespace orvane::phone
