/*
 * Checks the close-code mapping from both sides: the codes that end the authorisation, each
 * compared with a complete expected value, and a sample of closes that must leave it alone.
 */
#include "session/transport/signaling_close_event.h"

#include <gtest/gtest.h>

namespace orvane::session {
namespace {

using Reason = SessionAuthorizationTerminationReason;

struct AuthorizationCloseCase {
  int closeCode;
  Reason reason;
  const char* code;
};

TEST(SignalingCloseEventTest, AuthorizationCloseCodesEndTheAuthorization) {
  const AuthorizationCloseCase cases[] = {
      {4003, Reason::revoked, "authorization_revoked"},
      {4004, Reason::expired, "authorization_expired"},
      {4006, Reason::revoked, "account_session_ended"},
      {4007, Reason::revoked, "account_session_replaced"},
      {4008, Reason::expired, "account_access_ended"},
  };
  for (const auto& item : cases) {
    // ASSERT_TRUE leaves the test at the first missing termination; the trace tells which code it
    // was.
    SCOPED_TRACE(item.closeCode);
    const SignalingCloseEvent event{item.closeCode, "bye"};
    const auto termination = event.authorizationTermination();
    ASSERT_TRUE(termination.has_value());
    // Comparing whole structs also pins that statusCode stays empty and the close reason passes
    // through unchanged.
    EXPECT_EQ(*termination, (SessionAuthorizationTermination{.reason = item.reason,
                                                             .statusCode = std::nullopt,
                                                             .code = item.code,
                                                             .webSocketCloseCode = item.closeCode,
                                                             .webSocketCloseReason = "bye"}));
  }
}

TEST(SignalingCloseEventTest, OtherClosesEndNothing) {
  // 4001 is the transport's own code for a replaced socket, 4005 lies in a gap between mapped
  // codes, and the empty optional stands for a connection that ended without a close frame.
  for (const std::optional<int> code : {std::optional<int>(1000), std::optional<int>(4001),
                                        std::optional<int>(4005), std::optional<int>()}) {
    EXPECT_FALSE((SignalingCloseEvent{code, std::nullopt}.authorizationTermination().has_value()));
  }
}

}  // namespace
}  // namespace orvane::session
