/*
 * Runs the enrollment controller and its dialog against a fake control server, with a journal
 * store that outlives the single dialog. The fixture answers create, status, cancel and redeem
 * from a few fields that a test changes between steps, and the test then moves the clock by the
 * poll interval to let the controller notice. Opening the dialog again makes a new controller on
 * the same journal, which is how an app restart after an interruption is played. Assertions look
 * at three places: the widgets shown, the requests sent and the journal as stored.
 */
#include "account_ui/enrollment/host_device_enrollment_dialog.h"

#include "account_ui/testing/gate_fixture.h"
#include "core/async/spawn.h"
#include "core/base64.h"
#include "platform/crypto.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"

namespace orvane::account_ui {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountApi;
using testing::FakeAnswer;
using ui::testing::byKey;
using ui::testing::byText;

constexpr const char* kEnrollmentId = "123e4567-e89b-42d3-a456-426614174000";

// The control server's side of enrollments: one enrollment whose status the
// test sets, answering create, status, cancel and redeem.
class EnrollmentTest : public testing::GateFixture {
 public:
  EnrollmentTest() {
    // Remembers the key and name the controller sent, so that later answers describe the same
    // enrollment, and returns the code it proposed.
    api->route("POST /v1/device-enrollments", [this](const account_api::AccountApiTransportRequest& request) {
      const ValueMap body = parseJson(*request.body).asMap();
      publicKey = body.get("publicKey").asString();
      displayName = body.get("displayName").asString();
      return answer(201, true, body.get("code").asString());
    });
    api->route("POST /v1/device-enrollments/*/status",
               [this](const account_api::AccountApiTransportRequest&) { return answer(200, false, ""); });
    // Changes the shared status as well, so a status request after the cancel agrees with it.
    api->route("POST /v1/device-enrollments/*/cancel", [this](const account_api::AccountApiTransportRequest&) {
      status = "cancelled";
      return answer(200, false, "");
    });
    api->route("POST /v1/device-enrollments/*/redeem", [](const account_api::AccountApiTransportRequest&) {
      ValueMap session = account::testing::sessionObject("session-9", "access-9", "refresh-9", "user-1",
                                                         account::testing::kServerTime, 900, 0);
      return makeReadyFuture(FakeAnswer{200, toJson(Value(ValueMap{{"session", session}}))});
    });
  }
  // The dialog may have disposed the controller already, so this counts on dispose() being
  // repeatable. The loop then runs dry while the members still exist, because the routes and
  // background tasks use them through this.
  ~EnrollmentTest() override {
    if (controller) controller->dispose();
    loop.runUntilIdle();
  }

  Future<FakeAnswer> answer(int code, bool withCode, const std::string& enrollmentCode) {
    // Without a create request no key has been recorded, so the installation's own key is loaded.
    // The fingerprint below is derived from it and has to describe the key of this installation.
    if (publicKey.empty()) publicKey = loop.resultOf(identityStore->loadOrCreate()).identity.publicKey();
    ValueMap enrollment{{"enrollmentId", kEnrollmentId},
                        {"publicKeyFingerprint", Value(base64UrlEncode(platform::sha256(platform::bytesOf(publicKey))))},
                        {"displayName", Value(displayName)},
                        {"expiresAtMs", Value(static_cast<long long>(serverTime + expiresIn))},
                        {"status", Value(status)}};
    // Of the four routes, only the create answer carries the code.
    if (withCode) enrollment.set("code", Value(enrollmentCode));
    return makeReadyFuture(
        FakeAnswer{code, toJson(Value(ValueMap{{"enrollment", enrollment}, {"serverTimeMs", Value(serverTime)}}))});
  }

  std::shared_ptr<HostDeviceEnrollmentController> makeController() {
    return HostDeviceEnrollmentController::create(
        {.controlServer = testing::kOrigin,
         .auth = auth,
         .identityStore = identityStore,
         .displayNameProvider = [this] { return makeReadyFuture(macName); },
         .apiClient = api->client(),
         .journalStore = journalStore});
  }
  // Replaces the controller but keeps journalStore, so a second call meets whatever the first
  // dialog left behind. The QR builder draws the address as plain text, which lets a test compare
  // it.
  void openDialog() {
    controller = makeController();
    tester.pumpWidget(ui::builder([this](ui::BuildContext& context) {
      return ui::filledButton({.onPressed = [this, &context] {
                                 closed = showHostDeviceEnrollmentDialog(context, controller, [](const std::string& uri) {
                                   return ui::text("qr:" + uri);
                                 });
                               },
                               .label = "open"});
    }));
    tester.tap(byText("open"));
    tester.pump();
  }
  bool dialogOpen() { return tester.exists(byText("Add this computer with your phone")); }
  // Reads the store instead of the controller's journal(), so assertions see what would survive a
  // crash.
  std::optional<DeviceEnrollmentJournal> storedJournal() { return loop.resultOf(journalStore->read()); }
  std::size_t requests(const std::string& route) const { return api->requestsTo(route).size(); }
  static std::string bodyField(const account_api::AccountApiTransportRequest& request, const char* key) {
    return parseJson(*request.body).asMap().get(key).asString();
  }

  std::shared_ptr<SecureDeviceEnrollmentJournalStore> journalStore =
      std::make_shared<SecureDeviceEnrollmentJournalStore>(testing::kOrigin, authKeychain);
  std::shared_ptr<HostDeviceEnrollmentController> controller;
  std::optional<Future<void>> closed;
  std::string status = "pending";
  std::string publicKey;
  std::string displayName = "Ada's Mac";
  std::string macName = "Ada's Mac";
  std::int64_t serverTime = account::testing::kServerTime;
  std::int64_t expiresIn = 300000;
};

TEST_F(EnrollmentTest, QrCodeThenApprovalRedeemsAndSignsIn) {
  initializeSignedOut();
  openDialog();
  // Copied before the approval, because a successful redeem clears the stored journal and the
  // request id is compared further down.
  const auto journal = storedJournal();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->phase, DeviceEnrollmentPhase::pending);
  EXPECT_NE(journal->code, journal->redeemSecret);
  ASSERT_TRUE(tester.exists(byKey("device-enrollment-qr")));
  EXPECT_TRUE(tester.exists(byText("qr:" + controller->invitation()->uri())));
  EXPECT_NE(controller->invitation()->uri().find(journal->code), std::string::npos);

  status = "approved";
  tester.advance(HostDeviceEnrollmentController::kPollInterval);
  EXPECT_TRUE(tester.exists(
      byText("This computer has been added. Set up permissions, then turn on Remote Access when you are ready.")));
  EXPECT_EQ(auth->currentState().user->uid, "user-1");
  EXPECT_FALSE(storedJournal());
  // The id sent is the one journalled before the phone approved, so a repeated redeem is
  // recognisable as the same request.
  EXPECT_EQ(bodyField(api->requestsTo("POST /v1/device-enrollments/*/redeem").at(0), "requestId"),
            journal->redeemRequestId);
  // "Done" runs the same handler as "Cancel", which is why the absence of a cancel request is
  // checked afterwards.
  tester.tap(byText("Done"));
  tester.pump();
  EXPECT_FALSE(dialogOpen());
  EXPECT_EQ(requests("POST /v1/device-enrollments/*/cancel"), 0u) << "an enrolled Mac is not cancelled";
}

TEST_F(EnrollmentTest, InterruptedStepsRepeatWithTheirOwnRequestIds) {
  initializeSignedOut();
  // A crash right after the create was journalled: the same create again.
  api->once("POST /v1/device-enrollments", FakeAccountApi::refuse(503, "unavailable"));
  openDialog();
  EXPECT_TRUE(tester.exists(byText("This computer could not be added yet. Check your connection and try again.")));
  const auto creating = storedJournal();
  ASSERT_TRUE(creating);
  EXPECT_EQ(creating->phase, DeviceEnrollmentPhase::creating);
  tester.tap(byKey("device-enrollment-retry"));
  tester.pump();
  const auto creates = api->requestsTo("POST /v1/device-enrollments");
  ASSERT_EQ(creates.size(), 2u);
  EXPECT_EQ(bodyField(creates[0], "requestId"), bodyField(creates[1], "requestId"));
  EXPECT_EQ(bodyField(creates[1], "requestId"), creating->createRequestId);

  // Approved, then the redeem fails: a new dialog redeems with the same id.
  status = "approved";
  api->once("POST /v1/device-enrollments/*/redeem", FakeAccountApi::refuse(503, "unavailable"));
  // One interval brings one poll, which sees the approval and goes straight on to the redeem. The
  // 503 leaves the journal at redeeming, the state from which the next test starts.
  tester.advance(HostDeviceEnrollmentController::kPollInterval);
  EXPECT_EQ(storedJournal()->phase, DeviceEnrollmentPhase::redeeming);
}

TEST_F(EnrollmentTest, RedeemingJournalFoundAtStartRedeemsAtOnce) {
  initializeSignedOut();
  const auto identity = loop.resultOf(identityStore->loadOrCreate());
  // Set by hand, because this test sends no create from which the fixture could learn the key.
  publicKey = identity.identity.publicKey();
  // Each of the four strings repeats a different letter, so the id found in the request shows
  // which field was used: the R value has to arrive as the redeem request id.
  DeviceEnrollmentJournal journal{testing::kOrigin, identity.deviceId, publicKey, "Ada's Mac",
                                  std::string(43, 'C'), std::string(43, 'K'), std::string(43, 'S'),
                                  std::string(43, 'R'), DeviceEnrollmentPhase::redeeming, std::string(kEnrollmentId)};
  loop.resultOf(journalStore->write(journal));
  openDialog();
  EXPECT_EQ(requests("POST /v1/device-enrollments"), 0u);
  const auto redeems = api->requestsTo("POST /v1/device-enrollments/*/redeem");
  ASSERT_EQ(redeems.size(), 1u);
  EXPECT_EQ(bodyField(redeems[0], "requestId"), std::string(43, 'R'));
  EXPECT_TRUE(controller->enrolled());
}

TEST_F(EnrollmentTest, OfflineCancelClosesOnceTheCancellationIsJournalledAndTheNextStartFinishesIt) {
  initializeSignedOut();
  openDialog();
  // Does the same as the fixture's own cancel route, which the refusing route below replaces and
  // which has to be put back later.
  const auto online = [this](const account_api::AccountApiTransportRequest&) {
    status = "cancelled";
    return answer(200, false, "");
  };
  // A lasting route instead of once(), because two cancels must fail: the one of the button and
  // the one that disposing the closed dialog's controller sends.
  api->route("POST /v1/device-enrollments/*/cancel", FakeAccountApi::refuse(503, "unavailable"));
  tester.tap(byKey("device-enrollment-cancel"));
  tester.pump();
  EXPECT_FALSE(dialogOpen()) << "Cancel closes the dialog even offline";
  ASSERT_TRUE(storedJournal());
  EXPECT_EQ(storedJournal()->phase, DeviceEnrollmentPhase::cancelling);

  api->route("POST /v1/device-enrollments/*/cancel", online);
  // The new controller finds the cancelling phase and sends the third cancel before anything else.
  // Its success clears the journal.
  openDialog();
  EXPECT_EQ(requests("POST /v1/device-enrollments/*/cancel"), 3u) << "offline twice (Cancel, closing), then done";
  EXPECT_FALSE(storedJournal());
  EXPECT_TRUE(tester.exists(byText("The previous setup was cancelled. You can create a new code.")));
  // Cancelling with no journal left gives the user nothing to repeat, so only "Create new code" is
  // offered.
  EXPECT_FALSE(tester.exists(byKey("device-enrollment-retry")));
  tester.tap(byKey("device-enrollment-restart"));
  tester.pump();
  EXPECT_EQ(requests("POST /v1/device-enrollments"), 2u);
  EXPECT_TRUE(tester.exists(byKey("device-enrollment-qr")));
}

TEST_F(EnrollmentTest, CancelOfAConsumedEnrollmentCountsAsDone) {
  initializeSignedOut();
  openDialog();
  // A 409 with this code says the enrollment was already used up, so another cancel could never
  // succeed. It has to end like a successful one, with the dialog closed.
  api->once("POST /v1/device-enrollments/*/cancel", FakeAccountApi::refuse(409, "enrollment_consumed"));
  tester.tap(byKey("device-enrollment-cancel"));
  tester.pump();
  EXPECT_FALSE(dialogOpen());
  EXPECT_FALSE(storedJournal()) << "the journal is cleared, so later starts are not blocked";
}

TEST_F(EnrollmentTest, UnreadableJournalIsReplacedWithoutACancelRequest) {
  initializeSignedOut();
  // Text that is not JSON stands in for a damaged record. No enrollment id can be read from it, so
  // there is nothing a cancel request could name.
  authKeychain->seed(SecureDeviceEnrollmentJournalStore::kService, journalStore->key(), "{broken");
  openDialog();
  EXPECT_TRUE(tester.exists(byKey("device-enrollment-restart")));
  tester.tap(byKey("device-enrollment-restart"));
  tester.pump();
  EXPECT_EQ(requests("POST /v1/device-enrollments/*/cancel"), 0u);
  EXPECT_TRUE(tester.exists(byKey("device-enrollment-qr")));
}

TEST_F(EnrollmentTest, ExpiredCodeStopsPolling) {
  initializeSignedOut();
  openDialog();
  // The next status answer expires at the server's present time, so a single poll is enough to end
  // the enrollment.
  expiresIn = 0;
  tester.advance(HostDeviceEnrollmentController::kPollInterval);
  EXPECT_TRUE(tester.exists(byText("This code is no longer available. Create a new code on your computer.")));
  const std::size_t polls = requests("POST /v1/device-enrollments/*/status");
  // Ten seconds would hold five more polls at the two-second interval, so an unchanged count shows
  // that the timer has stopped.
  tester.advance(10s);
  EXPECT_EQ(requests("POST /v1/device-enrollments/*/status"), polls);
}

TEST_F(EnrollmentTest, LongAndRaggedNamesAreNormalisedToWhatRegistrationAccepts) {
  initializeSignedOut();
  // Outer blanks, a double newline and a run of blanks before 100 x. The line below is that name
  // with blanks collapsed and cut to 80 characters: 10 for "Ada's Mac " and 70 x.
  macName = "  Ada's\n\nMac   " + std::string(100, 'x');
  displayName = "Ada's Mac " + std::string(70, 'x');
  openDialog();
  ASSERT_TRUE(storedJournal());
  EXPECT_EQ(storedJournal()->displayName, displayName);
  EXPECT_TRUE(tester.exists(byKey("device-enrollment-qr")));
}

TEST_F(EnrollmentTest, SecondControllerOfTheOriginWaitsForTheFirst) {
  initializeSignedOut();
  auto first = makeController();
  auto second = makeController();
  loop.runUntilIdle();
  spawn(first->start());
  loop.runUntilIdle();
  // The second controller has to wait for the lease, so the count stays at one create although
  // both were started.
  spawn(second->start());
  loop.runUntilIdle();
  EXPECT_EQ(requests("POST /v1/device-enrollments"), 1u);
  first->dispose();
  loop.runUntilIdle();
  EXPECT_EQ(requests("POST /v1/device-enrollments"), 2u) << "after the first's background cancel";
  EXPECT_EQ(requests("POST /v1/device-enrollments/*/cancel"), 1u);
  // Both controllers are local to this test, so the fixture's destructor does not dispose them.
  second->dispose();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace orvane::account_ui
