#include "rtc/message_joiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvane::rtc {
namespace {

constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;

// A data signal packet of exactly `size` bytes.
std::string packet(std::size_t size, char fill = 'x') {
  const std::string head = R"({"kind":"signal","message":{"data":")";
  const std::string tail = R"("}})";
  return head + std::string(size - head.size() - tail.size(), fill) + tail;
}

DataChannelMessage text(std::string content) { return DataChannelMessage::fromText(std::move(content)); }
DataChannelMessage binary(std::size_t size) { return DataChannelMessage::fromBinary(Bytes(size, 7)); }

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
  // Whether the channel is partly reliable (it may abandon a message).
  bool lossy = false;
};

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
       {text(std::string(70000, 'x')), text(std::string(kPoint, 'x')), text("xx"), text("hi")}, {text("hi")}},
      {"a long binary message is dropped with its rest", {binary(70000), binary(5), binary(6)}, {binary(6)}},
      {"a larger message than the limit is dropped",
       cut(packet(300000), {100000, 100000, 90000}) + std::vector{text(b)}, {text(b)}},
      {"a text cut short by a short piece is dropped with it", {text(a.substr(0, 70000)), text("{}"), text("hi")},
       {text("hi")}},
      {"a text interrupted by a binary message", {text(a.substr(0, 70000)), binary(5)}, {binary(5)}},
      // On a reliable channel nothing is abandoned: what cannot continue a
      // text is the rest of a malformed message, never a message of its own.
      {"reliable: a malformed message's rest is dropped",
       {text(a.substr(0, 70000)), text(b), text(std::string(kPoint, '}')), text("}}"), text("hi")}, {text("hi")}},
      // On a partly reliable channel the sender may abandon a message after
      // its first pieces: the next message starts afresh.
      {"lossy: a message after an abandoned one",
       {text(a.substr(0, 70000)), text(b), text(a.substr(0, 70000)), text(c.substr(0, kPoint - 1)), text("hi")},
       {text(b), text("hi")},
       true},
  };
  for (const auto& c : cases) {
    MessageJoiner joiner(!c.lossy);
    std::vector<DataChannelMessage> delivered;
    for (const auto& piece : c.pieces) {
      if (auto message = joiner.add(piece)) delivered.push_back(std::move(*message));
    }
    EXPECT_TRUE(delivered == c.messages) << c.name << ":" << describe(delivered);
  }
}

}  // namespace
}  // namespace orvane::rtc
