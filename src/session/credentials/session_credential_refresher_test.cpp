/*
 * Drives a refresher on a fake loop whose clock moves just when a test advances it, so renewals,
 * retries and the deadline can be checked to the millisecond. The fixture builds a ticket from
 * offsets to one fixed server time and gives the refresher callbacks that append what they receive
 * to vectors. A test sets the answer its loads will get where the default will not do, calls
 * make(), then start() or refreshNow(), advances the loop and compares the vectors. Recorded times
 * count from the latest make().
 */
#include "session/credentials/session_credential_refresher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>
#include <vector>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "session/control_plane/control_plane_exception.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
using protocol::IceServer;
using Reason = SessionAuthorizationTerminationReason;

constexpr std::int64_t kServerNowMs = 1'800'000'000'000;
constexpr std::int64_t kMinuteMs = 60'000;

std::vector<IceServer> turnServers() {
  return {IceServer({"turns:turn.example.test:443"}, "user", "secret")};
}
std::vector<IceServer> stunServers() { return {IceServer({"stun:stun.example.test:3478"})}; }

ControlPlaneException refresherRefusal(int status, std::optional<std::string> code) {
  return ControlPlaneException(status, "refused", std::move(code), std::nullopt);
}

struct Diagnostic {
  std::string event;
  ValueMap fields;
};

class SessionCredentialRefresherTest : public ::testing::Test {
 protected:
  // A ticket whose lease (and TURN credentials, when given) expire that
  // long after the server's now.
  std::shared_ptr<SessionCredentialRefresher> make(std::int64_t leaseMs,
                                                   std::optional<std::int64_t> turnMs) {
    ValueMap json{{"sessionId", "session-1"},
                  {"roomId", "room-1"},
                  {"pairingCode", "ABCD-1234"},
                  {"webSocketUrl", "wss://signal.example.test/v1/rooms/room-1"},
                  {"accessToken", "ticket-token"},
                  {"expiresAtMs", kServerNowMs + leaseMs},
                  {"serverNowMs", kServerNowMs},
                  {"webSocketAuth", "headers-v1"}};
    if (turnMs) json.set("turnExpiresAtMs", kServerNowMs + *turnMs);
    // Taken before the refresher exists: serverNow() adds the time elapsed since this point to the
    // ticket's server time, so later answers stay on the same clock as the ticket.
    start = loop.now();
    refresher = SessionCredentialRefresher::create(
        RoomTicket::fromJson(json),
        [this] {
          loadTimes.push_back(elapsedMs());
          return answer();
        },
        [this](std::vector<IceServer> servers, bool restartIce) {
          iceUpdates.push_back({servers, restartIce});
          return iceResult();
        },
        [this](SessionAuthorizationTermination termination) {
          terminations.push_back(termination);
          return terminationResult();
        },
        [this](std::string_view event, const ValueMap& fields) {
          diagnostics.push_back({std::string(event), fields});
        });
    return refresher;
  }

  void TearDown() override {
    if (refresher) refresher->close();
    // Renewals still waiting for an answer are dropped with their loads.
    pendingLoads.clear();
    loop.runUntilIdle();
  }

  std::int64_t elapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(loop.now() - start).count();
  }
  std::int64_t serverNow() const { return kServerNowMs + elapsedMs(); }

  // Answers every load with a lease (and TURN credentials) that long from now.
  void answerWith(std::int64_t leaseMs, std::optional<std::int64_t> turnMs) {
    // The expiries are worked out when a load runs, not here, so every renewal gets the full
    // lifetime: a 120-minute lease fetched at 20 minutes ends at 140.
    answer = [this, leaseMs, turnMs] {
      std::optional<std::int64_t> turnExpiry;
      if (turnMs) turnExpiry = serverNow() + *turnMs;
      return makeReadyFuture(SessionCredentials(
          serverNow() + leaseMs, turnMs ? turnServers() : stunServers(), turnExpiry));
    };
  }
  void answerWithFailure(std::exception_ptr error) {
    answer = [error] { return makeFailedFuture<SessionCredentials>(error); };
  }

  FakeLoop loop;
  TimePoint start;
  std::shared_ptr<SessionCredentialRefresher> refresher;
  std::vector<Completer<SessionCredentials>> pendingLoads;
  // By default a load stays pending until TearDown(), which shows a single attempt without the
  // retry or the next renewal that an answer would set off.
  std::function<Future<SessionCredentials>()> answer = [this] {
    pendingLoads.emplace_back();
    return pendingLoads.back().future();
  };
  std::function<Future<void>()> iceResult = [] { return makeReadyFuture(); };
  std::function<Future<void>()> terminationResult = [] { return makeReadyFuture(); };
  std::vector<std::int64_t> loadTimes;
  std::vector<std::pair<std::vector<IceServer>, bool>> iceUpdates;
  std::vector<SessionAuthorizationTermination> terminations;
  std::vector<Diagnostic> diagnostics;
};

// A lease is renewed 30 minutes and TURN credentials 10 minutes before expiry, and the earlier
// time counts: in the first case 120 - 30 = 90 and 30 - 10 = 20, so 20. In the fourth, 5 minutes
// is less than the TURN margin, and half of it is 150 s. In the last, half of 1.5 s is 750 ms,
// which the minimum raises to 1 s.
TEST_F(SessionCredentialRefresherTest, FirstRenewalFallsDueBeforeTheEarlierExpiry) {
  struct Case {
    std::int64_t leaseMs;
    std::optional<std::int64_t> turnMs;
    std::int64_t dueMs;
  };
  const Case cases[] = {
      {120 * kMinuteMs, 30 * kMinuteMs, 20 * kMinuteMs},
      {120 * kMinuteMs, std::nullopt, 90 * kMinuteMs},
      // Shorter than the margin: halfway through what is left.
      {20 * kMinuteMs, std::nullopt, 10 * kMinuteMs},
      {120 * kMinuteMs, 5 * kMinuteMs, 150'000},
      // Never sooner than 1 s.
      {1'500, std::nullopt, 1'000},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.dueMs);
    // Closes the previous case's refresher, whose timers would otherwise fire while this case runs
    // and add to its load times.
    TearDown();
    loadTimes.clear();
    make(item.leaseMs, item.turnMs)->start();
    loop.advance(std::chrono::milliseconds(item.dueMs - 1));
    EXPECT_TRUE(loadTimes.empty());
    loop.advance(1ms);
    EXPECT_THAT(loadTimes, ::testing::ElementsAre(item.dueMs));
  }
}

// The offsets are chosen so that make() can add the server time without overflow: the first sum is
// exactly the largest 64-bit value. The expected 2,592,000,000 ms for 30 days would not fit a
// signed 32-bit integer.
TEST_F(SessionCredentialRefresherTest, ExtremeServerExpiriesKeepTheTimersInRange) {
  // A lease at the end of time renews after at most 30 days; TURN
  // credentials that expired long ago renew after 1 s.
  make(std::numeric_limits<std::int64_t>::max() - kServerNowMs, std::nullopt)->start();
  loop.advance(std::chrono::hours(24 * 30));
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(2'592'000'000));
  TearDown();
  loadTimes.clear();
  make(120 * kMinuteMs, std::numeric_limits<std::int64_t>::min() + 1)->start();
  loop.advance(1s);
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(1'000));
}

TEST_F(SessionCredentialRefresherTest, ShortLeasesAreRenewedHalfwayNotEverySecond) {
  answerWith(20 * kMinuteMs, 8 * kMinuteMs);
  make(20 * kMinuteMs, 8 * kMinuteMs)->start();
  // Loads come at 4, 8 and so on up to 60 minutes, which makes 60 / 4 = 15 with the last exactly
  // at the end. Half of the 20-minute lease would be 10 minutes, so the TURN expiry decides.
  loop.advance(60min);
  // Every renewal comes halfway through the 8-minute TURN credentials.
  EXPECT_EQ(loadTimes.size(), 15u);
  EXPECT_EQ(loadTimes.front(), 4 * kMinuteMs);
  EXPECT_TRUE(terminations.empty());
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(SessionCredentialRefresherTest, SuccessfulRenewalHandsOverTurnServersAndSchedulesTheNext) {
  answerWith(120 * kMinuteMs, 60 * kMinuteMs);
  make(120 * kMinuteMs, 30 * kMinuteMs)->start();
  loop.advance(20min);
  ASSERT_EQ(iceUpdates.size(), 1u);
  EXPECT_EQ(iceUpdates[0].first, turnServers());
  EXPECT_TRUE(iceUpdates[0].second);
  // The new TURN credentials last 60 minutes: the next renewal is 50 minutes on.
  loop.advance(50min);
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(20 * kMinuteMs, 70 * kMinuteMs));
}

TEST_F(SessionCredentialRefresherTest, FailedRenewalsRetryOnTheFixedSchedule) {
  answerWithFailure(std::make_exception_ptr(refresherRefusal(500, "internal")));
  make(600 * kMinuteMs, std::nullopt);
  (void)refresher->refreshNow();
  // The delays add up to 30, 90, 210, 450 and 750 s, and the window ends before a further 300 s
  // would pass, at 1,050 s. start() is not needed for retries: a failed refreshNow() is enough to
  // schedule them.
  loop.advance(1000s);
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(0, 30'000, 90'000, 210'000, 450'000, 750'000));
  ASSERT_FALSE(diagnostics.empty());
  EXPECT_EQ(diagnostics[0].event, "refresh-failed");
  EXPECT_EQ(diagnostics[0].fields, (ValueMap{{"errorType", "ControlPlaneException"},
                                             {"terminal", false},
                                             {"statusCode", 500},
                                             {"code", "internal"}}));
  EXPECT_TRUE(terminations.empty());
}

TEST_F(SessionCredentialRefresherTest, RetryIsCappedJustBeforeTheExpiryThenTheDeadlineEndsIt) {
  answerWithFailure(std::make_exception_ptr(SocketException("Network is unreachable")));
  make(140'000, std::nullopt);
  (void)refresher->refreshNow();
  // Uncapped, the retry would come at 90 + 120 = 210 s, long after the lease; it is moved to 1 s
  // before the expiry, one last chance to renew. When that fails too, the deadline at 140 s ends
  // the authorization, although start() was not called.
  loop.advance(200s);
  // The third failure at 90 s would wait 120 s; the lease ends at 140 s.
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(0, 30'000, 90'000, 139'000));
  ASSERT_EQ(terminations.size(), 1u);
  EXPECT_EQ(terminations[0], (SessionAuthorizationTermination{.reason = Reason::expired}));
  EXPECT_TRUE(refresher->isClosed());
}

// A code can decide the reason: 403 with room_expired ends as expired. A code that holds both
// words counts as revoked, here even in capitals. Without a code, 410 means expired and 404
// revoked.
TEST_F(SessionCredentialRefresherTest, TerminalRefusalsEndTheAuthorization) {
  struct Case {
    int status;
    std::optional<std::string> code;
    Reason reason;
  };
  const Case cases[] = {
      {401, "pairing_revoked", Reason::revoked},
      {410, std::nullopt, Reason::expired},
      {403, "room_expired", Reason::expired},
      {404, std::nullopt, Reason::revoked},
      {401, "SESSION_REVOKED_EXPIRED", Reason::revoked},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.status);
    TearDown();
    terminations.clear();
    diagnostics.clear();
    loadTimes.clear();
    answerWithFailure(std::make_exception_ptr(refresherRefusal(item.status, item.code)));
    make(120 * kMinuteMs, std::nullopt)->start();
    // The refusal comes at 90 minutes and the lease ends at 120, so a single load and a single
    // termination show that neither a retry nor the deadline follows a refusal.
    loop.advance(120min);
    EXPECT_EQ(loadTimes.size(), 1u);
    ASSERT_EQ(terminations.size(), 1u);
    EXPECT_EQ(terminations[0],
              (SessionAuthorizationTermination{
                  .reason = item.reason, .statusCode = item.status, .code = item.code}));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].fields.get("terminal"), Value(true));
  }
}

// The answer contradicts itself, with a TURN expiry but just a STUN server. It is expected to be
// refused as a format error before any ICE server is handed over, and retried after the first
// delay of 30 s.
TEST_F(SessionCredentialRefresherTest, TurnExpiryWithoutTurnServersIsRetried) {
  answer = [this] {
    return makeReadyFuture(
        SessionCredentials(serverNow() + 120 * kMinuteMs, stunServers(), serverNow() + kMinuteMs));
  };
  make(120 * kMinuteMs, std::nullopt);
  (void)refresher->refreshNow();
  loop.runUntilIdle();
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].fields.get("errorType"), Value("FormatException"));
  EXPECT_TRUE(iceUpdates.empty());
  loop.advance(30s);
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(0, 30'000));
}

TEST_F(SessionCredentialRefresherTest, RenewalWithoutTurnCountsAsAFailureUntilTheOldTurnExpiry) {
  answerWith(120 * kMinuteMs, std::nullopt);
  make(120 * kMinuteMs, 15 * kMinuteMs)->start();
  // Due at 5 minutes (the TURN margin); the answers lack TURN while the old
  // TURN credentials (15 minutes) still hold, so they are retried, the last
  // retry capped 1 s before that expiry.
  loop.advance(std::chrono::milliseconds(1'199'000));
  // From 300 s the delays give 330, 390, 510 and 750 s. The next, 750 + 300 = 1,050 s, is capped
  // to 899 s, and the failure there waits the full 300 s.
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(300'000, 330'000, 390'000, 510'000, 750'000,
                                                899'000, 1'199'000));
  // The TURN expiry has passed: back to the lease schedule (30 minutes before
  // the 120-minute lease renewed last).
  loop.advance(90min - 1ms);
  EXPECT_EQ(loadTimes.size(), 7u);
  loop.advance(1ms);
  EXPECT_EQ(loadTimes.back(), 1'199'000 + 90 * kMinuteMs);
  EXPECT_TRUE(iceUpdates.empty());
  EXPECT_TRUE(terminations.empty());
}

TEST_F(SessionCredentialRefresherTest, CloseDuringALoadCallsNothingAfterwards) {
  Completer<SessionCredentials> pending;
  answer = [pending] { return pending.future(); };
  make(2 * kMinuteMs, kMinuteMs);
  auto refreshing = refresher->refreshNow();
  loop.runUntilIdle();
  refresher->close();
  pending.complete(SessionCredentials(serverNow() + 120 * kMinuteMs, turnServers(),
                                      serverNow() + 60 * kMinuteMs));
  // Passes the old expiries at 1 and 2 minutes, where a timer left armed by close() would show up
  // as a callback.
  loop.advance(10min);
  EXPECT_TRUE(refreshing.isDone());
  EXPECT_TRUE(iceUpdates.empty());
  EXPECT_TRUE(terminations.empty());
}

TEST_F(SessionCredentialRefresherTest,
       ReachingTheExpiryEndsTheAuthorizationOnceAndRecordsCallbackFailures) {
  terminationResult = [] {
    return makeFailedFuture<void>(std::make_exception_ptr(StateError("host gone")));
  };
  make(10 * kMinuteMs, std::nullopt)->start();
  // Half of the 10-minute lease puts the load at 5 minutes, and it stays pending; the deadline at
  // 10 minutes does not wait for it. Running on to 30 minutes would expose a second termination.
  loop.advance(30min);
  ASSERT_EQ(terminations.size(), 1u);
  EXPECT_EQ(terminations[0], (SessionAuthorizationTermination{.reason = Reason::expired}));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].event, "authorization-callback-failed");
  EXPECT_EQ(diagnostics[0].fields, (ValueMap{{"errorType", "StateError"}}));
  // The renewal at 5 minutes found no answer; nothing runs after the end.
  EXPECT_THAT(loadTimes, ::testing::ElementsAre(5 * kMinuteMs));
  (void)refresher->refreshNow();
  loop.runUntilIdle();
  EXPECT_EQ(loadTimes.size(), 1u);
}

}  // namespace
}  // namespace orvane::session
