// A data channel over webrtcbin's GstWebRTCDataChannel. Its signals come on
// webrtcbin's threads and are handed to the loop.
#pragma once

#include <gst/webrtc/webrtc.h>

#include <memory>
#include <optional>

#include "core/async/loop.h"
#include "core/async/timer.h"
#include "rtc/gst/gst_handles.h"
#include "rtc/message_joiner.h"
#include "rtc/peer_connection.h"

namespace orvane::rtc::gst {

class GstDataChannel final : public DataChannel, public std::enable_shared_from_this<GstDataChannel> {
 public:
  // Takes a reference to the channel. Loop thread.
  static std::shared_ptr<GstDataChannel> create(Loop& loop, GstWebRTCDataChannel* channel);
  ~GstDataChannel() override;

  const std::string& label() const override { return label_; }
  std::optional<int> id() const override;
  DataChannelState state() const override { return state_; }
  std::uint64_t bufferedAmount() const override;
  Stream<DataChannelState> stateChanges() const override { return states_.stream(); }
  // Whole messages only: one of kSmallestPartialPiece bytes or more arrives
  // only when it is one JSON text (see MessageJoiner); one that cannot be
  // framed so arrives as an UnframableMessageError.
  Stream<DataChannelMessage> messages() const override { return messages_.stream(); }
  Future<void> send(DataChannelMessage message) override;
  // Completes kCloseDrain after the channel reports closed (the phone has
  // reset its side of the stream too), or after kCloseLimit: the pipeline
  // must not be torn down before the stream resets have left.
  Future<void> close() override;

  static constexpr Duration kCloseLimit = std::chrono::seconds(1);
  static constexpr Duration kCloseDrain = std::chrono::milliseconds(200);

  // Stops handing signals to the loop (the pipeline is going away).
  void disconnect();

 private:
  struct Relay;
  GstDataChannel(Loop& loop, GstWebRTCDataChannel* channel);
  void setState(DataChannelState state);
  void receive(DataChannelMessage piece);
  void finishClose();

  GstWebRTCDataChannel* channel() const { return channel_.get(); }

  GObjectHandle<GstWebRTCDataChannel> channel_;
  std::string label_;
  DataChannelState state_ = DataChannelState::connecting;
  std::shared_ptr<Relay> relay_;
  std::vector<gulong> handlers_;
  StreamController<DataChannelState> states_;
  StreamController<DataChannelMessage> messages_;
  // webrtcbin 1.22 hands on the pieces of a message that SCTP delivered in
  // parts as separate messages; they are joined here.
  MessageJoiner joiner_;
  // The pending close, and the timer that completes it: kCloseLimit after
  // the close began, then kCloseDrain after the channel closed.
  std::optional<Completer<void>> closing_;
  Timer closeTimer_;
};

}  // namespace orvane::rtc::gst
