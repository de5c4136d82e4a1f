#include "rtc/message_joiner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace orvane::rtc {
namespace {

constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;
// The pieces GStreamer's SCTP stack was seen to hand over: 56 chunks of
// 1,184 bytes, the first whole number of chunks past kPoint.
constexpr std::size_t kPiece = 66304;

// A data signal packet of exactly `size` bytes.
std::string packet(std::size_t size, char fill = 'x') {
  const std::string head = R"({"kind":"signal","message":{"data":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), fill) + tail;
}

DataChannelMessage text(std::string content) { return DataChannelMessage::fromText(std::move(content)); }
DataChannelMessage binary(std::size_t size) { return DataChannelMessage::fromBinary(Bytes(size, 7)); }
DataChannelMessage binary(const std::string& content) {
  return DataChannelMessage::fromBinary(Bytes(content.begin(), content.end()));
}

// The text cut into pieces of these sizes, the rest last.
std::vector<DataChannelMessage> cut(const std::string& whole, const std::vector<std::size_t>& sizes) {
  std::vector<DataChannelMessage> pieces;
  std::size_t at = 0;
  for (auto size : sizes) {
    pieces.push_back(text(whole.substr(at, size)));
    at += size;
  }
  pieces.push_back(text(whole.substr(at)));
  return pieces;
}

// The message as the SCTP stack hands it over: a piece of pieceSize bytes
// whenever more than that is still to come, then the rest.
std::vector<DataChannelMessage> inPieces(const DataChannelMessage& whole, std::size_t pieceSize = kPiece) {
  std::vector<DataChannelMessage> pieces;
  for (std::size_t at = 0; at < whole.size(); at += pieceSize) {
    const std::size_t size = std::min(pieceSize, whole.size() - at);
    if (whole.binary) {
      const auto from = whole.data.begin() + static_cast<std::ptrdiff_t>(at);
      pieces.push_back(DataChannelMessage::fromBinary(Bytes(from, from + static_cast<std::ptrdiff_t>(size))));
    } else {
      pieces.push_back(text(whole.text.substr(at, size)));
    }
  }
  return pieces;
}

std::vector<DataChannelMessage> operator+(std::vector<DataChannelMessage> a, const std::vector<DataChannelMessage>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string describe(const std::vector<DataChannelMessage>& messages) {
  std::string out;
  for (const auto& m : messages) out += (m.binary ? " binary " : " text ") + std::to_string(m.size());
  return out;
}

struct Case {
  const char* name;
  std::vector<DataChannelMessage> pieces;
  std::vector<DataChannelMessage> messages;
  // The messages dropped and reported, in order: "text", "binary", or
  // either with " too large".
  std::vector<std::string> dropped = {};
  // Whether the channel is partly reliable (it may abandon a message).
  bool lossy = false;
};

void check(const Case& c) {
  MessageJoiner joiner(!c.lossy);
  std::vector<DataChannelMessage> delivered;
  std::vector<std::string> dropped;
  for (const auto& piece : c.pieces) {
    auto joined = joiner.add(piece);
    for (const auto& error : joined.dropped) {
      const bool tooLarge = error.reason() == UnframableMessageError::Reason::tooLarge;
      dropped.push_back(std::string(error.binary() ? "binary" : "text") + (tooLarge ? " too large" : ""));
    }
    if (joined.message) delivered.push_back(std::move(*joined.message));
  }
  EXPECT_TRUE(delivered == c.messages) << c.name << ":" << describe(delivered);
  EXPECT_EQ(dropped, c.dropped) << c.name;
}

TEST(MessageJoinerTest, DeliversEveryWellFormedMessageWholeAndNeverAPart) {
  const std::string largest = packet(kMaxDataChannelMessageSize);
  const std::string a = packet(100000, 'a');
  const std::string b = packet(80000, 'b');
  const std::string c = packet(kPoint, 'c');
  const std::string blank(5, ' ');
  const Case cases[] = {
      {"short messages are whole", {text("hello"), text(""), binary(5), text("{")}, {text("hello"), text(""), binary(5), text("{")}},
      // However long the pause after any piece: the end is in the text.
      {"the largest, in pieces as a busy machine cut it", cut(largest, {66304, 66304, 66304}), {text(largest)}},
      {"the largest, in equal pieces", cut(largest, {kPoint, kPoint, kPoint}), {text(largest)}},
      {"long messages whole, one after another", {text(a), text(b), text(c)}, {text(a), text(b), text(c)}},
      {"a long message, then a short one", {text(a), text("hello")}, {text(a), text("hello")}},
      {"a long message in pieces, then a short one", cut(a, {kPoint}) + cut(b, {kPoint}) + std::vector{text("hi")},
       {text(a), text(b), text("hi")}},
      {"white space after a text that ended on a long piece is its own",
       {text(a), text(blank), text(b + "\n"), text("hi")}, {text(a), text(b + "\n"), text("hi")}},
      {"a long text that is not JSON is dropped with its rest",
       {text(std::string(70000, 'x')), text(std::string(kPoint, 'x')), text("xx"), text("hi")}, {text("hi")}, {"text"}},
      {"a long binary message is dropped with its rest", {binary(70000), binary(5), binary(6)}, {binary(6)}, {"binary"}},
      {"a long text that begins with a blank piece is dropped",
       {text(std::string(kPoint, ' ')), text("{}"), text("hi")}, {text("{}"), text("hi")}, {"text"}},
      {"a larger message than the limit is dropped",
       cut(packet(300000), {100000, 100000, 90000}) + std::vector{text(b)}, {text(b)}, {"text too large"}},
      {"a larger piece than the limit is dropped", {text(packet(300000)), text(b)}, {text(b)}, {"text too large"}},
      // On a reliable channel nothing is abandoned: a text that a piece
      // cannot continue was sent unfinished.
      {"reliable: a text cut short by a short piece", {text(a.substr(0, 70000)), text("xx"), text("hi")}, {text("hi")},
       {"text"}},
      {"reliable: a text cut short by a binary message", {text(a.substr(0, 70000)), binary(5)}, {binary(5)}, {"text"}},
      {"reliable: a text cut short, then messages of their own",
       {text(a.substr(0, 70000)), text(b), text(std::string(kPoint, '}')), text("}}"), text("{}")}, {text(b), text("{}")},
       {"text", "text"}},
      // On a partly reliable channel the sender may abandon a message after
      // its first pieces: no fault, and the next message starts afresh.
      {"lossy: a message after an abandoned one",
       {text(a.substr(0, 70000)), text(b), text(a.substr(0, 70000)), text(c.substr(0, kPoint - 1)), text("hi")},
       {text(b), text("hi")},
       {},
       true},
  };
  for (const auto& c : cases) check(c);
}

TEST(MessageJoinerTest, AMessageThatCannotBeFramedIsReportedAndCostsNoJsonMessageAfterIt) {
  const auto control = text(packet(1024));
  const auto binaryControl = binary(packet(1024));
  const auto longPacket = text(packet(100 * 1024));
  const auto notJson = [](std::size_t size) { return text(std::string(size, 'x')); };
  const auto unfinished = text(packet(200000).substr(0, 2 * kPiece));
  const Case cases[] = {
      {"64 KiB not JSON", inPieces(notJson(65536)) + std::vector{control}, {control}, {"text"}},
      {"two pieces not JSON", inPieces(notJson(2 * kPiece)) + std::vector{control}, {control}, {"text"}},
      {"128 KiB not JSON", inPieces(notJson(131072)) + std::vector{control}, {control}, {"text"}},
      {"128 KiB not JSON, in pieces of 64 KiB", inPieces(notJson(131072), kPoint) + std::vector{control}, {control},
       {"text"}},
      {"100 KiB not JSON", inPieces(notJson(102400)) + std::vector{control}, {control}, {"text"}},
      {"70,000 bytes not JSON", inPieces(notJson(70000)) + std::vector{control}, {control}, {"text"}},
      {"64 KiB not JSON, then a long JSON text", inPieces(notJson(65536)) + inPieces(longPacket), {longPacket},
       {"text"}},
      {"64 KiB not JSON, then a short text that is not JSON either",
       inPieces(notJson(65536)) + std::vector{text("xx"), control}, {control}, {"text"}},
      {"64 KiB binary, then a JSON text", inPieces(binary(65536)) + std::vector{control}, {control}, {"binary"}},
      {"64 KiB binary, then a binary JSON text", inPieces(binary(65536)) + std::vector{binaryControl},
       {binaryControl}, {"binary"}},
      {"too large, ending on a long piece", inPieces(text(packet(5 * kPiece))) + std::vector{control}, {control},
       {"text too large"}},
      {"reliable: unfinished, ending on a long piece", inPieces(unfinished) + std::vector{control}, {control},
       {"text"}},
      {"lossy: abandoned after two long pieces", inPieces(unfinished) + std::vector{control}, {control}, {}, true},
  };
  for (const auto& c : cases) check(c);
}

}  // namespace
}  // namespace orvane::rtc
