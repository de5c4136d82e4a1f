// Joins the pieces of a data channel message that the SCTP layer delivered
// in parts. GStreamer 1.22 hands each piece on as a message of its own and
// drops SCTP's end-of-message flag, so the end is told from the sizes:
// SCTP delivers a message in parts only once at least its partial-delivery
// point (64 KiB) has arrived, so every piece but the last is at least that
// large, while the last can be of any size (a browser's pieces differ in
// size; our own peer's are often equal). Hence:
// - a piece of at least kSmallestPartialPiece starts a message that may go
//   on, and so does every following piece of that size and kind;
// - a shorter piece of the same kind ends it (and is its last part);
// - a pause ends it (the caller calls flush(): a message whose last piece
//   was large, or a whole message of that size);
// - a piece of the other kind, or one that would make the message larger
//   than a peer may send (kMaxDataChannelMessageSize, advertised in our
//   descriptions), is not a part of it: the pending message is delivered
//   as it stands and the piece starts the next one.
// So every message up to the limit arrives whole, and nothing larger is
// ever delivered (a peer that ignores the limit has its message arrive in
// pieces, which the receiver refuses as it would any malformed message).
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "rtc/rtc_types.h"

namespace orvane::rtc {

class MessageJoiner {
 public:
  static constexpr std::size_t kSmallestPartialPiece = 65536;

  // The messages that are complete once the piece has arrived, in order.
  std::vector<DataChannelMessage> add(DataChannelMessage piece);
  // Ends the pending message (a pause); none when there is none.
  std::optional<DataChannelMessage> flush();
  bool pending() const { return partial_.has_value(); }

 private:
  std::optional<DataChannelMessage> partial_;
};

}  // namespace orvane::rtc
