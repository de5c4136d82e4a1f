#include "rtc/message_joiner.h"

#include <string_view>
#include <utility>

namespace orvane::rtc {
namespace {

using Reason = UnframableMessageError::Reason;
constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;

bool isLong(const DataChannelMessage& piece) { return piece.size() >= kPoint; }

std::string_view contentOf(const DataChannelMessage& piece) {
  if (!piece.binary) return piece.text;
  return {reinterpret_cast<const char*>(piece.data.data()), piece.data.size()};
}

// The white space a JSON text may begin and end with.
bool isBlank(const DataChannelMessage& piece) {
  return contentOf(piece).find_first_not_of(" \t\n\r") == std::string_view::npos;
}

void append(DataChannelMessage& message, const DataChannelMessage& piece) {
  if (piece.binary) {
    message.data.insert(message.data.end(), piece.data.begin(), piece.data.end());
  } else {
    message.text += piece.text;
  }
}

}  // namespace

MessageJoiner::Joined MessageJoiner::add(DataChannelMessage piece) {
  const bool sameKind = piece.binary == binary_;
  switch (state_) {
    case State::joining:
      if (sameKind) return continueMessage(std::move(piece));
      return endUnfinished(std::move(piece), false);
    case State::skipping:
      if (sameKind) return start(std::move(piece), true);
      break;
    case State::afterLongText:
      if (sameKind && isBlank(piece)) {
        if (!isLong(piece)) state_ = State::idle;
        return {};
      }
      break;
    case State::idle:
      break;
  }
  return start(std::move(piece), false);
}

MessageJoiner::Joined MessageJoiner::start(DataChannelMessage piece, bool doubtful) {
  state_ = State::idle;
  binary_ = piece.binary;
  partial_ = {};
  oversized_ = false;
  scanner_ = JsonTextScanner();
  const auto progress = scanner_.feed(contentOf(piece));
  if (!isLong(piece)) {
    Joined joined;
    if (!doubtful || progress == JsonTextScanner::Progress::whole) joined.message = std::move(piece);
    return joined;
  }
  const bool tooLarge = piece.size() > kMaxDataChannelMessageSize;
  Joined joined;
  if (tooLarge && !doubtful) joined.dropped.emplace_back(piece.binary, Reason::tooLarge);
  switch (progress) {
    case JsonTextScanner::Progress::whole:
      state_ = State::afterLongText;
      if (!tooLarge) joined.message = std::move(piece);
      return joined;
    case JsonTextScanner::Progress::partial:
      if (isBlank(piece)) break;
      state_ = State::joining;
      oversized_ = tooLarge;
      if (!tooLarge) partial_ = std::move(piece);
      return joined;
    case JsonTextScanner::Progress::invalid:
      break;
  }
  state_ = State::skipping;
  if (!doubtful && !tooLarge) joined.dropped.emplace_back(piece.binary, Reason::notJson);
  return joined;
}

MessageJoiner::Joined MessageJoiner::continueMessage(DataChannelMessage piece) {
  const auto progress = scanner_.feed(contentOf(piece));
  // A short piece is its message's last: the text must end with it.
  const bool continues = progress == JsonTextScanner::Progress::whole ||
                         (progress == JsonTextScanner::Progress::partial && isLong(piece));
  if (!continues) return endUnfinished(std::move(piece), true);
  Joined joined;
  if (!oversized_ && partial_.size() + piece.size() > kMaxDataChannelMessageSize) {
    oversized_ = true;
    partial_ = {};
    joined.dropped.emplace_back(binary_, Reason::tooLarge);
  }
  if (!oversized_) append(partial_, piece);
  if (progress == JsonTextScanner::Progress::partial) return joined;
  state_ = isLong(piece) ? State::afterLongText : State::idle;
  if (!oversized_) joined.message = std::exchange(partial_, {});
  return joined;
}

MessageJoiner::Joined MessageJoiner::endUnfinished(DataChannelMessage piece, bool doubtful) {
  // An oversized message was reported when it outgrew the limit.
  const bool report = reliable_ && !oversized_;
  const bool binary = binary_;
  Joined joined = start(std::move(piece), doubtful);
  if (report) joined.dropped.emplace(joined.dropped.begin(), binary, Reason::notJson);
  return joined;
}

}  // namespace orvane::rtc
