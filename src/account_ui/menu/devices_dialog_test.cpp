/*
 * Checks the device order on plain vectors and drives the dialog through a UI tester on a fake
 * loop. The fixture stands in for the account service: its session callbacks read and write
 * fixture fields, so a test sets those fields, opens the dialog, taps through it and checks both
 * the screen and the recorded calls. The fake calls return completed futures, so pumping is enough
 * to reach the next view. The last test covers the account menu button without a session scope.
 */
#include "account_ui/menu/devices_dialog.h"

#include <gtest/gtest.h>

#include "account_api/fake/fake_account_api.h"
#include "account_ui/gates/account_session_scope.h"
#include "account_ui/menu/account_menu_button.h"
#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/animated_size.h"
#include "ui/widgets/button.h"
#include "ui/widgets/icon.h"

namespace orvane::account_ui {
namespace {

using account_api::AccountDevice;
using account_api::fake::deviceObject;
using ui::testing::byKey;
using ui::testing::byText;
using ui::testing::byType;
using ui::testing::descendantOf;

// Goes through fromJson, so tests use devices as the parser yields them, including platform names
// the dialog does not know.
AccountDevice device(const std::string& id, const std::string& name, const std::string& role,
                     const std::string& platform = "macos", const std::string& trust = "trusted") {
  ValueMap object = deviceObject(id, trust, false, role);
  object.set("displayName", Value(name));
  object.set("platform", Value(platform));
  return AccountDevice::fromJson(object);
}

TEST(DeviceOrderTest, ThisInstallationThenMacsThenNamesIgnoringCase) {
  std::vector<AccountDevice> devices{device("phone-0002", "b Phone", "controller", "ios"),
                                     device("mac-00002", "A Mac", "host"),
                                     device("phone-0001", "a phone", "controller", "android"),
                                     device("mac-00001", "Z", "host")};
  // "Z" leads as the installed device although "A Mac" sorts before it by name; the other host
  // follows, then the phones with "a phone" before "b Phone".
  sortDevices(devices, "mac-00001");
  std::vector<std::string> names;
  for (const auto& d : devices) names.push_back(d.displayName);
  EXPECT_EQ(names, (std::vector<std::string>{"Z", "A Mac", "a phone", "b Phone"}));
  std::vector<AccountDevice> accented{device("phone-0001", "\xC3\x89mile", "controller", "ios"),
                                      device("phone-0002", "\xC3\xA9lise", "controller", "ios")};
  // No device has this id, so only role and name decide. Compared as written, É (U+00C9) would
  // come before é (U+00E9) and put Émile first; in lower case the first letters match and l comes
  // before m.
  sortDevices(accented, "none");
  EXPECT_EQ(accented[0].displayName, "\xC3\xA9lise") << "lower case beyond ASCII: élise before Émile";
  // By UTF-16 code units: an emoji (a surrogate pair) before a full-width letter.
  std::vector<AccountDevice> wide{device("phone-0001", "\xEF\xBC\xA1 phone", "controller", "ios"),
                                  device("phone-0002", "\xF0\x9F\x98\x80 phone", "controller", "ios")};
  // The emoji's first UTF-16 unit is D83D, below the full-width letter's FF21 (FF41 in lower
  // case). Comparing UTF-8 bytes would reverse them, since EF is less than F0.
  sortDevices(wide, "none");
  EXPECT_EQ(wide[0].displayName, "\xF0\x9F\x98\x80 phone");
}

class DevicesDialogTest : public ::testing::Test {
 protected:
  DevicesDialogTest() {
    // The dialog calls only the list and revoke callbacks, so the others stay empty. Both capture
    // the fixture, so the dialog's copy of the session still sees fields that a test changes
    // later.
    session.emplace(AccountDeviceSession{
        .account = account_api::Account::fromJson(account_api::fake::accountObject()),
        .device = device("mac-00001", "Z", "host"),
        .identity = InstalledDeviceIdentity{"mac-00001", loop.resultOf(session::DeviceIdentity::generate())},
        .listDevices = [this] { return makeReadyFuture(listed); },
        .revokeOtherDevice =
            [this](AccountDevice target) {
              revoked.push_back(target.deviceId);
              AccountDevice answer = target;
              answer.trustState = account_api::AccountDeviceTrustState::revoked;
              // Lets a test return a reply that says revoked yet leaves remote access on.
              answer.remoteEnabled = remoteStillEnabled;
              return makeReadyFuture(answer);
            },
        .getAccessToken = {},
        .signOutCurrentInstallation = {},
        .deleteAccount = {}});
  }
  void open() {
    tester.pumpWidget(ui::builder([this](ui::BuildContext& context) {
      return ui::filledButton({.onPressed =
                                   [this, &context] {
                                     closed = showAccountDevicesDialog(context, *session, [this] {
                                       ++recentRequests;
                                       if (recentFails) {
                                         Completer<bool> failed;
                                         // The error travels inside the future, so the dialog
                                         // meets it at its await, as it would a real failure.
                                         failed.completeError(StateError("no"));
                                         return failed.future();
                                       }
                                       return makeReadyFuture(recentAnswer);
                                     });
                                   },
                               .label = "open"});
    }));
    tester.tap(byText("open"));
    tester.pump();
  }
  // Looks for Remove inside the phone's row, then answers the confirmation. With confirm set, the
  // final pump also carries the run through re-authentication and the revoke call.
  void removePhone(bool confirm) {
    tester.tap(descendantOf(byKey("device-phone-0001"), byText("Remove")));
    tester.pump();
    tester.tap(byText(confirm ? "Remove device" : "Cancel"));
    tester.pump();
  }

  // Declared before the tester, which is constructed from it; members are initialized in
  // declaration order.
  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::optional<AccountDeviceSession> session;
  // Read when the dialog loads, so a test must change it before open() or before a refresh. The
  // phone's platform is deliberately one that kindOf does not recognize.
  std::vector<AccountDevice> listed{device("mac-00001", "Z", "host"),
                                    device("phone-0001", "Ada's phone", "controller", "weird-os")};
  std::vector<std::string> revoked;
  bool remoteStillEnabled = false;
  bool recentAnswer = true;
  bool recentFails = false;
  int recentRequests = 0;
  std::optional<Future<void>> closed;
};

TEST_F(DevicesDialogTest, ThisDeviceIsMarkedAndCannotBeRemoved) {
  open();
  EXPECT_TRUE(tester.exists(descendantOf(byKey("device-mac-00001"), byText("This device"))));
  EXPECT_FALSE(tester.exists(descendantOf(byKey("device-mac-00001"), byText("Remove"))));
  // The unknown platform falls through to the neutral description.
  EXPECT_TRUE(tester.exists(descendantOf(byKey("device-phone-0001"), byText("Phone or tablet"))));
}

TEST_F(DevicesDialogTest, EachKindOfDeviceHasItsOwnIcon) {
  listed = {device("mac-00001", "Z", "host"), device("phone-0001", "A", "controller", "android"),
            device("phone-0002", "B", "controller", "ios"), device("phone-0003", "C", "controller", "weird-os")};
  open();
  const std::pair<std::string, ui::IconKind> expected[] = {{"device-mac-00001", ui::IconKind::desktop},
                                                           {"device-phone-0001", ui::IconKind::androidPhone},
                                                           {"device-phone-0002", ui::IconKind::iPhone},
                                                           {"device-phone-0003", ui::IconKind::iPhone}};
  for (const auto& [key, kind] : expected) {
    EXPECT_EQ(tester.find(descendantOf(byKey(key), byType<ui::Icon>())).widgetAs<ui::Icon>()->kind(), kind) << key;
  }
}

TEST_F(DevicesDialogTest, TheListFollowsARemovalToItsNewHeightOver180Milliseconds) {
  // A second phone leaves a row below the host after the removal.
  listed.push_back(device("phone-0002", "Bo's phone", "controller", "android"));
  open();
  // Schedules a frame before pumping, so that the height is measured from a fresh layout at the
  // current animation time.
  auto listHeight = [this] {
    tester.root().scheduleFrame();
    tester.pump();
    return tester.rectOf(byType<ui::AnimatedSize>()).height;
  };
  const double before = listHeight();
  removePhone(true);
  ASSERT_FALSE(tester.exists(byKey("device-phone-0001")));
  // The row is gone, but no time has passed since, so the box still has its old height.
  EXPECT_EQ(listHeight(), before);
  tester.advance(std::chrono::milliseconds(90));
  const double midway = listHeight();
  EXPECT_LT(midway, before);
  // 90 ms and another 90 ms make up the full 180, so the height has moved past the midway value
  // and must stay put for the second that follows.
  tester.advance(std::chrono::milliseconds(90));
  EXPECT_LT(listHeight(), midway);
  const double after = listHeight();
  tester.advance(std::chrono::seconds(1));
  EXPECT_EQ(listHeight(), after);
}

TEST_F(DevicesDialogTest, RemovalNeedsConfirmationAndARecentSignIn) {
  open();
  // Cancelling the first dialog must end the run before re-authentication is asked for.
  removePhone(false);
  EXPECT_EQ(recentRequests, 0);
  recentAnswer = false;
  removePhone(true);
  EXPECT_EQ(recentRequests, 1);
  EXPECT_TRUE(revoked.empty()) << "a cancelled confirmation changes nothing";

  recentAnswer = true;
  removePhone(true);
  // One entry after three attempts shows that neither the cancelled nor the declined one reached
  // the revoke call.
  EXPECT_EQ(revoked, std::vector<std::string>{"phone-0001"});
  EXPECT_FALSE(tester.exists(byKey("device-phone-0001")));
  EXPECT_TRUE(tester.exists(byText("Ada's phone was removed.")));
}

TEST_F(DevicesDialogTest, UncertainOutcomesReplaceTheListWithTheirMessage) {
  open();
  recentFails = true;
  removePhone(true);
  EXPECT_TRUE(tester.exists(byText("Your identity could not be confirmed. No device was removed.")));
  // The fake list was never changed, so refreshing brings the phone's row back for the second
  // removal.
  tester.tap(byText("Refresh"));
  tester.pump();

  recentFails = false;
  // The reply now names the right device and says revoked, but remote access is still on, so the
  // removal counts as unconfirmed.
  remoteStillEnabled = true;
  removePhone(true);
  EXPECT_TRUE(tester.exists(byText(
      "We could not confirm whether this device was removed. Refresh the device list before trying again.")));
  // Even this installation's row is gone, which shows that the whole list was replaced by the
  // message.
  EXPECT_FALSE(tester.exists(byKey("device-mac-00001")));
}

TEST_F(DevicesDialogTest, MenuIsHiddenWithoutASignedInUser) {
  // There is no session scope above the button, so its build returns the empty widget before the
  // menu with this key is created.
  tester.pumpWidget(ui::make<AccountMenuButton>());
  EXPECT_FALSE(tester.exists(byKey("account-menu")));
}

}  // namespace
}  // namespace orvane::account_ui
