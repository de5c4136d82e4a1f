#include "rtc/message_joiner.h"

namespace orvane::rtc {

std::vector<DataChannelMessage> MessageJoiner::add(DataChannelMessage piece) {
  std::vector<DataChannelMessage> done;
  const bool large = piece.size() >= kSmallestPartialPiece;
  if (partial_ && partial_->binary == piece.binary &&
      partial_->size() + piece.size() <= kMaxDataChannelMessageSize) {
    partial_->text += piece.text;
    partial_->data.insert(partial_->data.end(), piece.data.begin(), piece.data.end());
    if (!large) {
      done.push_back(std::move(*partial_));
      partial_.reset();
    }
    return done;
  }
  if (partial_) {
    done.push_back(std::move(*partial_));
    partial_.reset();
  }
  if (large) {
    partial_ = std::move(piece);
  } else {
    done.push_back(std::move(piece));
  }
  return done;
}

std::optional<DataChannelMessage> MessageJoiner::flush() {
  auto message = std::move(partial_);
  partial_.reset();
  return message;
}

}  // namespace orvane::rtc
