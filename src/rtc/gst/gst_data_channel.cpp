/*
 * Carries messages, state changes and the close of one webrtcbin data channel between webrtcbin's
 * threads and the loop. Signal handlers copy what they were given and post it through a Relay, so
 * state_, the joiner and the streams are touched on the loop only. Incoming pieces pass through
 * the joiner before listeners see them. A close stays pending until a drain time after the closed
 * state, a time limit or disconnect(), whichever ends it first.
 */
#include "rtc/gst/gst_data_channel.h"

#include "core/errors.h"
#include "rtc/gst/gst_values.h"

namespace orvane::rtc::gst {
namespace {

// The default covers connecting and any value the switch does not name.
DataChannelState stateOf(GstWebRTCDataChannelState state) {
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return DataChannelState::open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return DataChannelState::closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return DataChannelState::closed;
    default: return DataChannelState::connecting;
  }
}

// Neither limit set: webrtcbin retransmits without end.
bool isReliable(GstWebRTCDataChannel* channel) {
  gint maxRetransmits = -1;
  gint maxPacketLifetime = -1;
  // A limit of 0 counts as a limit: max-retransmits 0 with max-packet-lifetime -1 gives false. The
  // answer sets up the joiner once, in the constructor.
  g_object_get(channel, "max-retransmits", &maxRetransmits, "max-packet-lifetime", &maxPacketLifetime, nullptr);
  return maxRetransmits < 0 && maxPacketLifetime < 0;
}

}  // namespace

// What the signal handlers hold in place of the channel itself. The owner is weak, so a handler or
// a queued post neither keeps the channel alive nor touches it after its end; what was posted for
// a dead channel is dropped.
struct GstDataChannel::Relay {
  Loop* loop;
  std::weak_ptr<GstDataChannel> owner;
  template <typename F>
  void post(F fn) {
    // Captures a copy of owner rather than this, so a queued task does not depend on the Relay
    // still existing. The lock is taken on the loop and keeps the channel alive while fn runs.
    loop->post([owner = owner, fn = std::move(fn)] {
      if (auto self = owner.lock()) fn(*self);
    });
  }
};

// The handlers are connected here and not in the constructor, because the relay's weak owner needs
// a shared_ptr that already exists.
std::shared_ptr<GstDataChannel> GstDataChannel::create(Loop& loop, GstWebRTCDataChannel* channel) {
  std::shared_ptr<GstDataChannel> self(new GstDataChannel(loop, channel));
  self->relay_->owner = self;
  const auto& relay = self->relay_;
  self->handlers_.push_back(connectRelay(
      channel, "notify::ready-state", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
        GstWebRTCDataChannelState state;
        g_object_get(object, "ready-state", &state, nullptr);
        relayOf<Relay>(data).post([state](GstDataChannel& self) { self.setState(stateOf(state)); });
      }),
      relay));
  self->handlers_.push_back(connectRelay(
      channel, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel*, const gchar* text, gpointer data) {
        // The text belongs to the signal's emitter and may be gone when the loop runs, so the
        // message is built before posting. A null text becomes an empty message.
        auto message = DataChannelMessage::fromText(text ? text : "");
        relayOf<Relay>(data).post([message](GstDataChannel& self) { self.receive(message); });
      }),
      relay));
  self->handlers_.push_back(connectRelay(
      channel, "on-message-data", G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
        gsize size = 0;
        // Null bytes leave raw null and size 0, which makes an empty range and so an empty
        // message.
        const auto* raw = bytes ? static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size)) : nullptr;
        auto message = DataChannelMessage::fromBinary(Bytes(raw, raw + size));
        relayOf<Relay>(data).post([message](GstDataChannel& self) { self.receive(message); });
      }),
      relay));
  // Read after the handlers are connected, so a change in between is not lost: it is also posted,
  // and setState ignores it if it equals the state read here. The first state is stored without a
  // report on stateChanges().
  GstWebRTCDataChannelState state;
  g_object_get(channel, "ready-state", &state, nullptr);
  self->state_ = stateOf(state);
  return self;
}

GstDataChannel::GstDataChannel(Loop& loop, GstWebRTCDataChannel* channel)
    : channel_(static_cast<GstWebRTCDataChannel*>(g_object_ref(channel))),
      relay_(std::make_shared<Relay>()),
      joiner_(isReliable(channel)) {
  relay_->loop = &loop;
  gchar* label = nullptr;
  g_object_get(channel, "label", &label, nullptr);
  label_ = takeString(label);
}

GstDataChannel::~GstDataChannel() { disconnect(); }

void GstDataChannel::disconnect() {
  // Clearing the ids makes a second call harmless, such as the destructor's after an explicit
  // disconnect. An empty list is also how close() knows that no signal will come.
  for (gulong id : handlers_) g_signal_handler_disconnect(channel(), id);
  handlers_.clear();
  // No state report follows any more.
  finishClose();
}

std::optional<int> GstDataChannel::id() const {
  gint id = -1;
  g_object_get(channel(), "id", &id, nullptr);
  if (id < 0) return std::nullopt;
  return id;
}

std::uint64_t GstDataChannel::bufferedAmount() const {
  guint64 amount = 0;
  g_object_get(channel(), "buffered-amount", &amount, nullptr);
  return amount;
}

Future<void> GstDataChannel::send(DataChannelMessage message) {
  // Both kinds of refusal are thrown by the call, not delivered through the future. The ready
  // future means that webrtcbin took the message, not that it reached the peer.
  if (state_ != DataChannelState::open) throw StateError("The data channel " + label_ + " is not open");
  GError* raw = nullptr;
  gboolean sent = FALSE;
  if (message.binary) {
    const BytesHandle bytes(g_bytes_new(message.data.data(), message.data.size()));
    sent = gst_webrtc_data_channel_send_data_full(channel(), bytes.get(), &raw);
  } else {
    sent = gst_webrtc_data_channel_send_string_full(channel(), message.text.c_str(), &raw);
  }
  const ErrorHandle error(raw);
  if (!sent) {
    const std::string text = error ? error->message : "unknown error";
    throw ArgumentError("The data channel " + label_ + " refused the message: " + text);
  }
  return makeReadyFuture();
}

Future<void> GstDataChannel::close() {
  // Closed already, or disconnected: no state report would follow.
  if (state_ == DataChannelState::closed || handlers_.empty()) return makeReadyFuture();
  // Repeated closes share one future, and the time limit still counts from the first.
  if (closing_) return closing_->future();
  // A channel that never opened has no stream to reset.
  const bool opened = state_ != DataChannelState::connecting;
  gst_webrtc_data_channel_close(channel());
  if (!opened) return makeReadyFuture();
  closing_.emplace();
  std::weak_ptr<GstDataChannel> weak = weak_from_this();
  // The weak pointer keeps the timer from prolonging the channel's life; the destructor completes
  // a pending close itself.
  closeTimer_ = Timer::oneShot(kCloseLimit, [weak] {
    if (auto self = weak.lock()) self->finishClose();
  });
  return closing_->future();
}

// Reached from either timer and from disconnect(), so it must complete the future at most once and
// do nothing when no close is pending.
void GstDataChannel::finishClose() {
  closeTimer_.cancel();
  if (closing_ && !closing_->isCompleted()) closing_->complete();
}

// See MessageJoiner for how the pieces of a message are told apart.
void GstDataChannel::receive(DataChannelMessage piece) {
  if (messages_.isClosed()) return;
  auto joined = joiner_.add(std::move(piece));
  // One piece can both end an earlier unfinished message and complete a new one, so the errors go
  // out before the message.
  for (const auto& dropped : joined.dropped) messages_.addError(std::make_exception_ptr(dropped));
  if (joined.message) messages_.add(std::move(*joined.message));
}

void GstDataChannel::setState(DataChannelState state) {
  if (state == state_) return;
  state_ = state;
  if (state == DataChannelState::closed && closing_) {
    // Closed on the phone's reset; our answer to it is still on its way
    // through the pipeline's queues, and the phone's channel closes only
    // when it arrives.
    std::weak_ptr<GstDataChannel> weak = weak_from_this();
    // Takes the place of the limit timer. With a close begun at 0 ms and closed reported at 300
    // ms, the future completes at about 500 ms. If the peer closed first, closing_ is empty and no
    // timer is needed.
    closeTimer_ = Timer::oneShot(kCloseDrain, [weak] {
      if (auto self = weak.lock()) self->finishClose();
    });
  }
  if (!states_.isClosed()) states_.add(state);
}

}  // namespace orvane::rtc::gst
