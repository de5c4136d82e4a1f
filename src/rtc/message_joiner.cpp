#include "rtc/message_joiner.h"

#include <utility>

namespace orvane::rtc {
namespace {

constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;

bool isLong(const DataChannelMessage& piece) { return piece.size() >= kPoint; }

// The white space a JSON text may end with.
bool isBlank(const DataChannelMessage& piece) {
  return !piece.binary && piece.text.find_first_not_of(" \t\n\r") == std::string::npos;
}

}  // namespace

std::optional<DataChannelMessage> MessageJoiner::add(DataChannelMessage piece) {
  switch (state_) {
    case State::joining:
      if (piece.binary) {
        // Not a part of the text: its rest was abandoned.
        partial_ = {};
        state_ = State::idle;
        return start(std::move(piece));
      }
      return continueText(std::move(piece));
    case State::skipping:
      if (piece.binary != skippingBinary_) {
        state_ = State::idle;
        return start(std::move(piece));
      }
      if (!isLong(piece)) state_ = State::idle;
      return std::nullopt;
    case State::afterLongText:
      if (isBlank(piece)) {
        if (!isLong(piece)) state_ = State::idle;
        return std::nullopt;
      }
      state_ = State::idle;
      return start(std::move(piece));
    case State::idle:
      break;
  }
  return start(std::move(piece));
}

std::optional<DataChannelMessage> MessageJoiner::start(DataChannelMessage piece) {
  if (!isLong(piece)) return piece;
  if (piece.binary || piece.size() > kMaxDataChannelMessageSize) return skipRestOf(piece);
  scanner_ = JsonTextScanner();
  switch (scanner_.feed(piece.text)) {
    case JsonTextScanner::Progress::whole:
      state_ = State::afterLongText;
      return piece;
    case JsonTextScanner::Progress::partial:
      partial_ = std::move(piece);
      state_ = State::joining;
      return std::nullopt;
    case JsonTextScanner::Progress::invalid:
      break;
  }
  return skipRestOf(piece);
}

std::optional<DataChannelMessage> MessageJoiner::continueText(DataChannelMessage piece) {
  if (partial_.size() + piece.size() > kMaxDataChannelMessageSize) return cannotContinue(std::move(piece));
  const auto progress = scanner_.feed(piece.text);
  // A short piece is its message's last: the text must end with it.
  if (progress == JsonTextScanner::Progress::invalid ||
      (progress == JsonTextScanner::Progress::partial && !isLong(piece))) {
    return cannotContinue(std::move(piece));
  }
  partial_.text += piece.text;
  if (progress == JsonTextScanner::Progress::partial) return std::nullopt;
  state_ = isLong(piece) ? State::afterLongText : State::idle;
  return std::exchange(partial_, {});
}

std::optional<DataChannelMessage> MessageJoiner::cannotContinue(DataChannelMessage piece) {
  partial_ = {};
  state_ = State::idle;
  if (reliable_ || !isLong(piece)) return skipRestOf(piece);
  return start(std::move(piece));
}

std::optional<DataChannelMessage> MessageJoiner::skipRestOf(const DataChannelMessage& piece) {
  skippingBinary_ = piece.binary;
  state_ = isLong(piece) ? State::skipping : State::idle;
  return std::nullopt;
}

}  // namespace orvane::rtc
