// Joins the pieces of a data channel message that the SCTP layer delivered
// in parts. GStreamer 1.22 hands each piece on as a message of its own and
// drops SCTP's end-of-record flag, and its SCTP stack starts delivering a
// message in parts once kSmallestPartialPiece bytes of it have arrived (a
// point that cannot be set from outside the plugin). So every piece but a
// message's last is at least that large, a message's pieces come one after
// another on the channel, and nothing else tells where a message ends: not
// the sizes (a piece of that size may be a whole message, and a message's
// last piece may be that large too), and not the time between pieces (a
// busy machine makes any pause).
//
// The end is told from the content, never from time:
// - a piece shorter than kSmallestPartialPiece that follows no unfinished
//   message is a whole message, whatever it holds;
// - a longer one, and the pieces after it, must form one JSON text (what
//   every packet on our channels is: an object; an array or a string also
//   shows where it ends; binary pieces are read as its bytes) that does not
//   begin with a blank piece. The message ends with the piece that
//   completes the text; blank pieces right after a text that ended on a long
//   piece are the rest of that text (a JSON text may end in white space)
//   and are dropped.
// A message that cannot be framed so is dropped and reported: one whose long
// first piece cannot start a JSON text, one larger than
// kMaxDataChannelMessageSize, and, on a reliable channel, a text that a
// piece cannot continue (no piece is ever lost there, so the sender's text
// was unfinished; on a partly reliable channel the sender may have
// abandoned its rest, which is no fault to report).
// Where such a message ends is unknown, so each piece after it is read as
// the start of a new message, but only one that forms a JSON text of its
// own is taken: a short piece is delivered only when it is a whole JSON
// text, and what cannot start one is dropped as the rest of the message
// before it. A piece of the other kind (text or binary) always begins a new
// message. So a well-formed message is delivered whole, never in part, and
// one that cannot be framed costs no JSON message after it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "core/json_text_scanner.h"
#include "rtc/rtc_types.h"
#include "rtc/unframable_message_error.h"

namespace orvane::rtc {

class MessageJoiner {
 public:
  static constexpr std::size_t kSmallestPartialPiece = 65536;

  // reliable: the channel retransmits without limit (neither
  // maxRetransmits nor maxPacketLifeTime is set).
  explicit MessageJoiner(bool reliable) : reliable_(reliable) {}

  // What one piece brought: the messages before it that were dropped, in
  // order, and the message the piece completes.
  struct Joined {
    std::vector<UnframableMessageError> dropped;
    std::optional<DataChannelMessage> message;
  };

  Joined add(DataChannelMessage piece);

 private:
  enum class State {
    // Between messages.
    idle,
    // A message is unfinished (partial_, unless oversized_).
    joining,
    // After a message that cannot be framed: the next pieces may be its rest.
    skipping,
    // A text that ended with a piece of kSmallestPartialPiece or more has
    // been delivered; blank pieces still belong to it.
    afterLongText,
  };

  // doubtful: the piece may be the rest of a message that was dropped.
  Joined start(DataChannelMessage piece, bool doubtful);
  Joined continueMessage(DataChannelMessage piece);
  // The unfinished message ended before its text did: start the piece as a
  // new message.
  Joined endUnfinished(DataChannelMessage piece, bool doubtful);

  bool reliable_;
  State state_ = State::idle;
  // The kind of the pieces of the current or last message.
  bool binary_ = false;
  DataChannelMessage partial_;
  // The unfinished message is larger than the limit: it is followed to its
  // end, but not kept.
  bool oversized_ = false;
  JsonTextScanner scanner_;
};

}  // namespace orvane::rtc
