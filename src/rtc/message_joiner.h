// Joins the pieces of a data channel message that the SCTP layer delivered
// in parts. GStreamer 1.22 hands each piece on as a message of its own and
// drops SCTP's end-of-record flag, and its SCTP stack starts delivering a
// message in parts once kSmallestPartialPiece bytes of it have arrived (a
// point that cannot be set from outside the plugin). So every piece but a
// message's last is at least that large, a message's pieces come one after
// another on the channel, and nothing else tells where a message ends: not
// the sizes (a piece of that size may be a whole message), and not the time
// between pieces (a busy machine makes any pause).
//
// The end is told from the content, never from time:
// - a piece shorter than kSmallestPartialPiece that follows no unfinished
//   message is a whole message, whatever it holds;
// - a longer one, and the pieces after it, must form one JSON text (what
//   every packet on our channels is: an object; an array or a string also
//   shows where it ends). The message ends with the piece that completes the
//   text; blank pieces right after a text that ended on a long piece are the
//   rest of that text (a JSON text may end in white space) and are dropped.
//   Texts that cannot become one JSON text, binary messages of that size,
//   and anything larger than kMaxDataChannelMessageSize cannot be framed:
//   they are dropped, with the rest of their pieces.
// A piece that cannot continue the unfinished text ends it: the unfinished
// text is dropped. On a reliable channel no piece is ever lost, so the
// sender's message was malformed and the piece is dropped with the rest of
// it. On a partly reliable channel the sender may have abandoned the rest of
// the unfinished message, so the piece is read as the start of a new one
// (one short enough to be whole is dropped too: a lossy channel may lose it).
// So every message arrives whole or not at all, and no part of a well-formed
// message is ever delivered as a message.
#pragma once

#include <cstddef>
#include <optional>

#include "core/json_text_scanner.h"
#include "rtc/rtc_types.h"

namespace orvane::rtc {

class MessageJoiner {
 public:
  static constexpr std::size_t kSmallestPartialPiece = 65536;

  // reliable: the channel retransmits without limit (neither
  // maxRetransmits nor maxPacketLifeTime is set).
  explicit MessageJoiner(bool reliable) : reliable_(reliable) {}

  // The message the piece completes, if any.
  std::optional<DataChannelMessage> add(DataChannelMessage piece);

 private:
  enum class State {
    // Between messages.
    idle,
    // A text is unfinished (partial_).
    joining,
    // The rest of a message that cannot be framed is being dropped.
    skipping,
    // A text that ended with a piece of kSmallestPartialPiece or more has
    // been delivered; blank pieces still belong to it.
    afterLongText,
  };

  std::optional<DataChannelMessage> start(DataChannelMessage piece);
  std::optional<DataChannelMessage> continueText(DataChannelMessage piece);
  std::optional<DataChannelMessage> cannotContinue(DataChannelMessage piece);
  std::optional<DataChannelMessage> skipRestOf(const DataChannelMessage& piece);

  bool reliable_;
  State state_ = State::idle;
  DataChannelMessage partial_;
  JsonTextScanner scanner_;
  // What skipping drops: pieces of this kind.
  bool skippingBinary_ = false;
};

}  // namespace orvane::rtc
