// The data channel's joiner, fed the pieces the SCTP stack hands over for a
// sequence of messages, and checked against what it promises: a message is
// delivered whole or not at all, never a part, never over the size limit,
// and a message that cannot be framed costs no JSON message after it.
//
// Input: the first byte's lowest bit makes the channel partly reliable; then
// one record of five bytes per message:
// - kind: bits 0-1 the content (0 and 3 a JSON packet, 1 text that is never
//   JSON, 2 the pattern that follows the record: a length byte and that many
//   bytes, repeated), bit 2 binary, bit 3 abandoned after its first pieces
//   (partly reliable channels only), bits 4-5 the range of the size;
// - two bytes of size within that range;
// - the piece size, 65,536 + 8 times the byte (66,304 is 96);
// - how many pieces an abandoned message keeps, else the packet's fill.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_text_scanner.h"
#include "fuzz_input.h"
#include "rtc/message_joiner.h"

namespace {

using orvane::JsonTextScanner;
using orvane::fuzz::require;
using namespace orvane::rtc;

constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;
constexpr std::size_t kMax = kMaxDataChannelMessageSize;
// Bytes of all messages of one input together, to keep each run short.
constexpr std::size_t kMaxInputBytes = 2 * kMax;
// The largest message.
constexpr std::size_t kMaxSize = kMax + 2 * 66304;

enum class Content { json, notJson, pattern };

struct Message {
  Content content;
  bool binary;
  std::string_view bytes;
  std::size_t pieceSize;
  // Pieces that arrive: all, unless the message was abandoned.
  std::size_t pieces;
  bool abandoned;
  // Of an abandoned message: picks how many pieces arrive.
  std::uint8_t kept;
  // A JSON packet within the limit, or a short text: delivered exactly as
  // sent, unless it is a short text after a message that cannot be framed.
  bool wellFormed() const {
    if (abandoned || content == Content::pattern) return false;
    return content == Content::json ? bytes.size() <= kMax : bytes.size() < kPoint;
  }
};

struct Piece {
  std::size_t message;
  std::string_view bytes;
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool has(std::size_t n) const { return size_ - at_ >= n; }
  std::uint8_t byte() { return data_[at_++]; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::size_t sizeOf(unsigned range, unsigned value) {
  switch (range) {
    case 0: return value % 1024;
    case 1: return kPoint - 512 + value % 1024;
    case 2: return value * 4;
    default: return kMax - 2048 + value % (kMaxSize - kMax + 2048);
  }
}

// Each message's bytes, written one after another into one buffer that
// every run reuses: a run then allocates little beyond what the joiner does.
class Writer {
 public:
  Writer() {
    static std::string buffer;
    buffer.clear();
    buffer.reserve(kMaxInputBytes + kMaxSize);
    buffer_ = &buffer;
  }
  // Where the next message begins.
  std::size_t at() const { return buffer_->size(); }
  std::string_view from(std::size_t at) const { return std::string_view(*buffer_).substr(at); }

  void json(std::size_t size, char fill) {
    const std::string_view head = R"({"kind":"signal","message":{"data":")";
    const std::string_view tail = R"("}})";
    if (size < head.size() + tail.size()) {
      // A short text: a JSON string, or {} where even that does not fit.
      if (size < 2) {
        buffer_->append("{}");
      } else {
        buffer_->append(1, '"').append(size - 2, fill).append(1, '"');
      }
      return;
    }
    buffer_->append(head).append(size - head.size() - tail.size(), fill).append(tail);
  }
  void fill(std::size_t size, char c) { buffer_->append(size, c); }
  void repeat(std::string_view pattern, std::size_t size) {
    if (size == 0) return;
    const std::size_t start = buffer_->size();
    buffer_->append(pattern.empty() ? " " : pattern);
    while (buffer_->size() - start < size) {
      buffer_->append(*buffer_, start, std::min(buffer_->size() - start, size - (buffer_->size() - start)));
    }
    buffer_->resize(start + size);
  }

 private:
  std::string* buffer_;
};

std::size_t pieceCount(std::size_t size, std::size_t pieceSize) {
  return size <= pieceSize ? 1 : (size + pieceSize - 1) / pieceSize;
}

std::vector<Message> messagesOf(Reader& in, bool lossy, Writer& out) {
  std::vector<Message> messages;
  std::vector<std::size_t> starts;
  while (in.has(5) && out.at() < kMaxInputBytes) {
    const std::uint8_t kind = in.byte();
    const unsigned value = in.byte() | (in.byte() << 8);
    const std::size_t pieceSize = kPoint + 8 * in.byte();
    const std::uint8_t extra = in.byte();
    Message message{};
    message.content = (kind & 3) == 1 ? Content::notJson : (kind & 3) == 2 ? Content::pattern : Content::json;
    message.binary = (kind & 4) != 0;
    message.pieceSize = pieceSize;
    message.abandoned = lossy && (kind & 8) != 0;
    message.kept = extra;
    const std::size_t size = sizeOf((kind >> 4) & 3, value);
    starts.push_back(out.at());
    switch (message.content) {
      case Content::json:
        out.json(size, static_cast<char>('a' + extra % 26));
        break;
      case Content::notJson:
        out.fill(size, 'x');
        break;
      case Content::pattern: {
        std::string pattern;
        if (in.has(1)) {
          for (std::size_t n = in.byte(); n > 0 && in.has(1); --n) pattern.push_back(static_cast<char>(in.byte()));
        }
        out.repeat(pattern, size);
        break;
      }
    }
    messages.push_back(message);
  }
  starts.push_back(out.at());
  for (std::size_t m = 0; m < messages.size(); ++m) {
    auto& message = messages[m];
    message.bytes = out.from(starts[m]).substr(0, starts[m + 1] - starts[m]);
    const std::size_t pieces = pieceCount(message.bytes.size(), message.pieceSize);
    // An abandoned message keeps some of its pieces, not all.
    message.abandoned = message.abandoned && pieces > 1;
    message.pieces = message.abandoned ? 1 + message.kept % (pieces - 1) : pieces;
  }
  return messages;
}

std::vector<Piece> piecesOf(const std::vector<Message>& messages) {
  std::vector<Piece> pieces;
  for (std::size_t m = 0; m < messages.size(); ++m) {
    const auto& message = messages[m];
    for (std::size_t p = 0; p < message.pieces; ++p) {
      pieces.push_back({m, message.bytes.substr(p * message.pieceSize, message.pieceSize)});
    }
  }
  return pieces;
}

DataChannelMessage asMessage(std::string_view bytes, bool binary) {
  if (!binary) return DataChannelMessage::fromText(std::string(bytes));
  return DataChannelMessage::fromBinary(orvane::Bytes(bytes.begin(), bytes.end()));
}

std::string_view contentOf(const DataChannelMessage& message) {
  if (!message.binary) return message.text;
  return {reinterpret_cast<const char*>(message.data.data()), message.data.size()};
}

// The first piece of the delivered message, which ends with the last piece:
// it must be made of whole pieces of its own kind.
std::size_t firstPieceOf(const DataChannelMessage& delivered, const std::vector<Piece>& pieces,
                         const std::vector<Message>& messages, std::size_t last) {
  const std::string_view content = contentOf(delivered);
  std::size_t remaining = content.size();
  std::size_t at = last;
  while (true) {
    const auto& piece = pieces[at];
    require(messages[piece.message].binary == delivered.binary);
    require(piece.bytes.size() <= remaining);
    require(content.substr(remaining - piece.bytes.size(), piece.bytes.size()) == piece.bytes);
    remaining -= piece.bytes.size();
    if (remaining == 0) return at;
    require(at > 0);
    --at;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in(data, size);
  if (!in.has(1)) return 0;
  const bool lossy = (in.byte() & 1) != 0;
  Writer out;
  const auto messages = messagesOf(in, lossy, out);
  const auto pieces = piecesOf(messages);

  MessageJoiner joiner(!lossy);
  std::set<std::size_t> delivered;
  // Nothing is reported while every message is well-formed; and until a
  // pattern, which may look like anything, every message the joiner
  // delivers is exactly one well-formed message.
  bool wellFormed = true;
  bool patterns = false;
  for (std::size_t at = 0; at < pieces.size(); ++at) {
    const std::size_t index = pieces[at].message;
    const Message& from = messages[index];
    wellFormed = wellFormed && from.wellFormed();
    patterns = patterns || from.content == Content::pattern;
    auto joined = joiner.add(asMessage(pieces[at].bytes, from.binary));
    if (wellFormed) require(joined.dropped.empty());
    if (!joined.message) continue;
    const auto& message = *joined.message;
    require(message.size() <= kMax);
    const std::size_t first = firstPieceOf(message, pieces, messages, at);
    if (!patterns) {
      // Exactly one well-formed message, all of it.
      require(pieces[first].message == index && message.size() == from.bytes.size() && from.wellFormed());
      delivered.insert(index);
    } else if (first != at || message.size() >= kPoint) {
      // Whatever the pieces held, what was framed from them is one JSON text.
      JsonTextScanner scanner;
      require(scanner.feed(contentOf(message)) == JsonTextScanner::Progress::whole);
    }
  }
  // Messages that cannot be framed cost no JSON message after them.
  for (std::size_t m = 0; m < messages.size() && messages[m].content != Content::pattern; ++m) {
    if (messages[m].content == Content::json && messages[m].wellFormed()) require(delivered.contains(m));
  }
  return 0;
}
