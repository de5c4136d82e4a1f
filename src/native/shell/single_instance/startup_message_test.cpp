/*
 * Checks how arguments and the startup id become a message: a callback argument takes precedence,
 * and without one the start falls back to activation.
 */
#include "native/shell/single_instance/startup_message.h"

#include <gtest/gtest.h>

#include "core/errors.h"

namespace orvane::shell {
namespace {

using Kind = InstanceMessage::Kind;

TEST(StartupMessage, FromArgumentsAndEnvironment) {
  std::string url = "orvane-auth://apple/callback?receipt=r&state=s";
  EXPECT_EQ(startupMessage({url}, "id_TIME5"), (InstanceMessage{Kind::signInCallback, url}));
  EXPECT_EQ(startupMessage({}, "id_TIME5"), (InstanceMessage{Kind::activate, "id_TIME5"}));
  EXPECT_EQ(startupMessage({}, nullptr), (InstanceMessage{Kind::activate, ""}));
  // An unusable startup id is dropped without an error, unlike an unusable callback.
  EXPECT_EQ(startupMessage({}, "has space"), (InstanceMessage{Kind::activate, ""}));
}

TEST(StartupMessage, RefusesWhatCannotBeForwarded) {
  EXPECT_THROW(startupMessage({"https://example.test"}, nullptr), ArgumentError);
  // The 2100 letters alone exceed the 2048 bytes allowed for a callback.
  EXPECT_THROW(startupMessage({"orvane-auth://apple/callback?x=" + std::string(2100, 'a')}, nullptr), ArgumentError);
  EXPECT_THROW(startupMessage({"orvane-auth://apple/callback?x=a b"}, nullptr), ArgumentError);
  // Were the newline let through, the argument would put a second line on the wire.
  EXPECT_THROW(startupMessage({"orvane-auth://apple/callback?x=a\nactivate x"}, nullptr), ArgumentError);
  EXPECT_THROW(startupMessage({"orvane-auth://a", "orvane-auth://b"}, nullptr), ArgumentError);
}

}  // namespace
}  // namespace orvane::shell
