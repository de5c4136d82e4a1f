// Orvane end to end, as a user goes: sign in by e-mail code, register the
// device, turn on remote access, pair the phone, share a window and control
// it from the phone; the safety stops (a locked screen, the emergency stop
// hot key); sign-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "account/session_store.h"
#include "e2e/rig/sharing_test.h"
#include "platform/process.h"

// Full stacks for allocations, so that the leak suppressions can recognise
// GStreamer's one-time allocations (only read under AddressSanitizer).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using ui::testing::byKey;
using ui::testing::byText;
using ui::testing::byTextContaining;

class OrvaneEndToEnd : public SharingTest {
 protected:
  // The host's acknowledgement of the phone's control message sent after
  // the mark, once it has come.
  const ValueMap* acknowledgement(std::size_t mark, const std::string& control) {
    return run->phone->find("ack", mark, [&](const ValueMap& line) { return line.get("control") == Value(control); });
  }

  // Whether the phone has lost the session since the mark: the host hung
  // up or the control server closed its socket.
  bool sessionEnded(std::size_t mark) {
    return run->phone->find("hang-up", mark) != nullptr || run->phone->find("signaling-closed", mark) != nullptr;
  }

  // Runs the loop until the test window has printed a line that satisfies
  // match.
  bool windowPrinted(const std::function<bool(const std::string&)>& match) {
    return run->waitUntil([&] {
      while (auto line = run->testWindow->readLine(0ms)) windowLines.push_back(*line);
      return std::any_of(windowLines.begin(), windowLines.end(), match);
    });
  }

  std::vector<std::string> windowLines;
};

TEST_F(OrvaneEndToEnd, SignInPairShareAndControlAWindowThenSignOut) {
  ASSERT_NO_THROW(run->startSharing());
  const std::map<std::string, std::string> signedIn = run->home->secretItems();

  // A click at the window's centre lands in it and both halves are
  // acknowledged as applied.
  std::size_t mark = run->phone->mark();
  run->phone->send(ValueMap{{"type", "pointer"}, {"action", "down"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
  run->phone->send(ValueMap{{"type", "pointer"}, {"action", "up"}, {"x", 0.5}, {"y", 0.5}, {"button", 0}});
  ASSERT_TRUE(run->waitUntil([&] { return acknowledgement(mark, "pointer.up") != nullptr; })) << run->story();
  EXPECT_EQ(acknowledgement(mark, "pointer.down")->get("disposition"), Value("applied")) << run->story();
  EXPECT_EQ(acknowledgement(mark, "pointer.up")->get("disposition"), Value("applied")) << run->story();
  EXPECT_TRUE(windowPrinted([](const std::string& l) { return l.starts_with("press 1 "); }));
  EXPECT_TRUE(windowPrinted([](const std::string& l) { return l.starts_with("release 1 "); }));

  // Text arrives in the focused window, letter by letter.
  mark = run->phone->mark();
  run->phone->send(ValueMap{{"type", "text"}, {"text", "ok"}});
  ASSERT_TRUE(run->waitUntil([&] { return acknowledgement(mark, "text.insert") != nullptr; })) << run->story();
  EXPECT_EQ(acknowledgement(mark, "text.insert")->get("disposition"), Value("applied")) << run->story();
  EXPECT_TRUE(windowPrinted([](const std::string& l) { return l.starts_with("key-down ") && l.ends_with(" o"); }));
  EXPECT_TRUE(windowPrinted([](const std::string& l) { return l.starts_with("key-down ") && l.ends_with(" k"); }));

  // Sign-out from the account menu ends the session and leaves neither the
  // account session nor the installation's identity behind (a new identity
  // takes its place for the next sign-in).
  mark = run->phone->mark();
  auto& tester = run->orvane->tester();
  tester.tap(byKey("account-menu"));
  tester.tap(byText("Sign out"));
  ASSERT_TRUE(run->orvane->waitFor(byKey("account-email-field"), 60s)) << run->story();
  EXPECT_TRUE(run->waitUntil([&] { return sessionEnded(mark); })) << run->story();
  const auto isSession = [](const auto& item) { return item.first.find("account_session") != std::string::npos; };
  const auto isIdentity = [](const auto& item) { return item.first.find("device_identity") != std::string::npos; };
  ASSERT_EQ(std::count_if(signedIn.begin(), signedIn.end(), isSession), 1);
  ASSERT_EQ(std::count_if(signedIn.begin(), signedIn.end(), isIdentity), 1);
  // The session's item keeps only the signed-out mark, so that an older
  // copy of the session cannot come back.
  EXPECT_TRUE(run->waitUntil([&] {
    const auto signedOut = run->home->secretItems();
    return std::all_of(signedOut.begin(), signedOut.end(), [&](const auto& item) {
      return !isSession(item) || item.second == account::SecureWorkerAuthSessionStore::kTombstone;
    });
  })) << "the account session is still stored";
  for (const auto& item : run->home->secretItems()) {
    EXPECT_FALSE(isIdentity(item) && item.second == signedIn.at(item.first))
        << "the signed-out installation's identity is still stored";
  }
}

TEST_F(OrvaneEndToEnd, APhoneThatQuitsBeforeConfirmingLeavesAFreshLinkForTheNextPhone) {
  // A phone that has joined has ten seconds to confirm.
  run.reset();
  SharingRunOptions options;
  options.serverArguments = {"--unconfirmed-join-seconds", "10"};
  run = std::make_unique<SharingRun>(options);
  ASSERT_NO_THROW(run->signIn());
  ASSERT_NO_THROW(run->turnOnRemoteAccess());
  const std::string firstLink = *run->server->latestPairingLink();

  // Once the quitter's join has expired, Orvane's poll sees it and opens a
  // fresh standby room, without a word to the user.
  ASSERT_NO_THROW(run->abandonPairing());
  ASSERT_TRUE(run->waitUntil([&] { return run->server->latestPairingLink() != firstLink; }, 60s)) << run->story();
  EXPECT_FALSE(run->orvane->tester().exists(byTextContaining("expired"))) << run->story();

  // The next phone pairs with the new link and shares the window.
  ASSERT_NO_THROW(run->pairPhone());
  ASSERT_NO_THROW(run->joinRoom());
  ASSERT_NO_THROW(run->selectTestWindow());
}

TEST_F(OrvaneEndToEnd, ALockPausesSharingUnlockResumesItAndTheEmergencyStopEndsIt) {
  ASSERT_NO_THROW(run->startSharing());
  EXPECT_TRUE(run->orvane->tester().exists(byTextContaining("Sharing "))) << run->story();

  // The screen locks: the session ends and Orvane says why.
  std::size_t mark = run->phone->mark();
  const std::string standbyLink = *run->server->latestPairingLink();
  run->desktop->callFakeLogind("Lock");
  ASSERT_TRUE(run->waitUntil([&] { return sessionEnded(mark); })) << run->story();
  EXPECT_TRUE(run->orvane->waitFor(byTextContaining("locked"))) << run->story();

  // Unlocked, remote access resumes in a fresh standby room, where the
  // phone is back on the window once it pairs there.
  run->desktop->callFakeLogind("Unlock");
  ASSERT_TRUE(run->waitUntil([&] { return run->server->latestPairingLink() != standbyLink; }, 60s)) << run->story();
  ASSERT_NO_THROW(run->pairPhone());
  ASSERT_NO_THROW(run->joinRoom());
  ASSERT_NO_THROW(run->selectTestWindow());
  EXPECT_TRUE(run->orvane->tester().exists(byTextContaining("Sharing "))) << run->story();

  // Control+Alt+Super+Escape stops the sharing.
  mark = run->phone->mark();
  ASSERT_EQ(platform::runProcessBlocking("/usr/bin/xdotool", {"key", "ctrl+alt+super+Escape"}), 0);
  EXPECT_TRUE(run->waitUntil([&] { return sessionEnded(mark); })) << run->story();
  EXPECT_TRUE(run->waitUntil([&] { return !run->orvane->tester().exists(byTextContaining("Sharing ")); }))
      << run->story();
}

}  // namespace
}  // namespace orvane::e2e
