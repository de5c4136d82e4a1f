/*
 * Checks the line format from both sides: a table of raw bytes for the decoder, then a round trip
 * and refusals for the encoder.
 */
#include "native/shell/single_instance/instance_message.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::shell {
namespace {

using Kind = InstanceMessage::Kind;

TEST(InstanceMessage, DecodeTable) {
  struct Case {
    std::string bytes;
    std::optional<InstanceMessage> expected;
  };
  std::string url = "orvane-auth://apple/callback?receipt=r&state=s";
  // The callback limit is tried on both sides: 2048 characters pass and 2049 fail. An empty
  // payload is accepted for activate but not for callback. In the row with two lines, the payload
  // after the first space still holds a newline, which is refused.
  std::vector<Case> cases{
      {"activate _TIME1234\n", InstanceMessage{Kind::activate, "_TIME1234"}},
      {"activate \n", InstanceMessage{Kind::activate, ""}},
      {"callback " + url + "\n", InstanceMessage{Kind::signInCallback, url}},
      {"callback \n", std::nullopt},
      {"activate token", std::nullopt},
      {"activate a\nactivate b\n", std::nullopt},
      {"activate a b\n", std::nullopt},
      {"activate a\tb\n", std::nullopt},
      {std::string("activate a\0b\n", 12), std::nullopt},
      {"activate caf\xC3\xA9\n", std::nullopt},
      {"open x\n", std::nullopt},
      {"activate\n", std::nullopt},
      {"activate " + std::string(kMaxActivationTokenBytes + 1, 't') + "\n", std::nullopt},
      {"callback " + std::string(kMaxCallbackUrlBytes + 1, 'u') + "\n", std::nullopt},
      {"callback " + std::string(kMaxCallbackUrlBytes, 'u') + "\n", InstanceMessage{Kind::signInCallback,
                                                                                   std::string(kMaxCallbackUrlBytes, 'u')}},
      {std::string(kMaxInstanceMessageBytes + 1, 'x'), std::nullopt},
  };
  // Some rows are thousands of bytes long, so a failure prints just the first 40.
  for (const auto& c : cases) EXPECT_EQ(decodeInstanceMessage(c.bytes), c.expected) << c.bytes.substr(0, 40);
}

// The encoder must throw for a payload the decoder would turn down, so the sender learns of it
// instead of the message being dropped at the other end.
TEST(InstanceMessage, EncodingRefusesWhatCouldNotBeRead) {
  InstanceMessage message{Kind::signInCallback, "orvane-auth://apple/callback?a=b"};
  EXPECT_EQ(decodeInstanceMessage(encodeInstanceMessage(message)), message);
  EXPECT_THROW(encodeInstanceMessage({Kind::signInCallback, "has space"}), ArgumentError);
  // 300 characters exceed the 256 allowed for a token, though a callback of that length would
  // pass.
  EXPECT_THROW(encodeInstanceMessage({Kind::activate, std::string(300, 'a')}), ArgumentError);
}

}  // namespace
}  // namespace orvane::shell
