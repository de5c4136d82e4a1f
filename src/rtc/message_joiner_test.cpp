#include "rtc/message_joiner.h"

#include <gtest/gtest.h>

#include <string>

namespace orvane::rtc {
namespace {

constexpr std::size_t kPoint = MessageJoiner::kSmallestPartialPiece;

DataChannelMessage text(std::size_t size, char fill = 'x') { return DataChannelMessage::fromText(std::string(size, fill)); }
DataChannelMessage binary(std::size_t size) { return DataChannelMessage::fromBinary(Bytes(size, 7)); }

std::vector<std::size_t> sizes(const std::vector<DataChannelMessage>& messages) {
  std::vector<std::size_t> out;
  for (const auto& m : messages) out.push_back(m.size());
  return out;
}

// Feeds the pieces; a 0 stands for a pause.
std::vector<std::size_t> join(const std::vector<std::size_t>& pieces) {
  MessageJoiner joiner;
  std::vector<DataChannelMessage> out;
  for (auto size : pieces) {
    if (size == 0) {
      if (auto m = joiner.flush()) out.push_back(std::move(*m));
      continue;
    }
    for (auto& m : joiner.add(text(size))) out.push_back(std::move(m));
  }
  if (auto m = joiner.flush()) out.push_back(std::move(*m));
  return sizes(out);
}

TEST(MessageJoiner, JoinsPiecesOfEverySizePatternUpToTheLimit) {
  struct Case {
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> messages;
  };
  const Case cases[] = {
      // Small messages pass at once.
      {{10, 20}, {10, 20}},
      // Our own peer: equal pieces of the delivery point, a shorter last.
      {{kPoint, kPoint, kPoint, kPoint - 1}, {4 * kPoint - 1}},
      // A browser's: pieces of any size above the point, a larger second.
      {{131000, 131144}, {262144}},
      {{70000, 120000, 60000}, {250000}},
      // A large last piece: the pause ends the message.
      {{kPoint, kPoint, 0, 5}, {2 * kPoint, 5}},
      // The next piece would pass the limit: a new message starts.
      {{200000, 100000, 10}, {200000, 100010}},
      {{262144, 70000, 0}, {262144, 70000}},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.pieces), c.messages) << c.pieces.size();
}

TEST(MessageJoiner, KeepsTheContentInOrderAndKindsApart) {
  MessageJoiner joiner;
  EXPECT_TRUE(joiner.add(text(kPoint, 'a')).empty());
  EXPECT_TRUE(joiner.pending());
  const auto done = joiner.add(text(3, 'b'));
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].text, std::string(kPoint, 'a') + "bbb");

  // A binary piece does not continue a text message.
  EXPECT_TRUE(joiner.add(text(kPoint)).empty());
  const auto mixed = joiner.add(binary(5));
  ASSERT_EQ(mixed.size(), 2u);
  EXPECT_FALSE(mixed[0].binary);
  EXPECT_TRUE(mixed[1].binary);
  EXPECT_FALSE(joiner.flush());
}

}  // namespace
}  // namespace orvane::rtc
