/*
 * Drives the report dialog through its button with a fake loop, a fake chooser and real files in a
 * temporary folder, and checks the fields built for account events. The fixture's flags select how
 * the export behaves: ready, absent, failing or held open. A test arranges flags and the chooser's
 * answer, opens the dialog, presses share, and then looks at the screen and the disk. The event
 * tests need no fixture, since they only compare returned fields.
 */
#include "account_ui/diagnostics/diagnostic_report.h"

#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "account_ui/diagnostics/account_diagnostics.h"
#include "core/async/fake/fake_loop.h"
#include "platform/save_file/fake_save_file_chooser.h"
#include "ui/testing/tester.h"

namespace orvane::account_ui {
namespace {

using platform::SaveFileOutcome;
using ui::testing::byKey;
using ui::testing::byText;

// Member order matters: the tester is built from the loop, so the loop must be declared before it
// and is destroyed after it.
class DiagnosticReportTest : public ::testing::Test {
  public:
  DiagnosticReportTest() {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir = std::filesystem::temp_directory_path() / ("orvane-report-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    exported = dir / "orvane-diagnostics-export.log";
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test copies the file.
    std::ofstream(exported) << "record\n";
  }
  // Lets outstanding work finish while the members and the folder still exist; only then is the
  // folder removed.
  ~DiagnosticReportTest() override {
    chooser->open.clear();
    loop.runUntilIdle();
    std::filesystem::remove_all(dir);
  }
  // A failed ASSERT here leaves only this helper, so the calling test carries on after it.
  void openDialog() {
    tester.pumpWidget(ui::make<DiagnosticReportScope>(
        DiagnosticReportServices{[this] {
                                   ++exports;
                                   if (exportFails) {
                                     Completer<std::optional<std::filesystem::path>> failed;
                                     failed.completeError(StateError("busy"));
                                     return failed.future();
                                   }
                                   if (holdExport) return pendingExport.future();
                                   return makeReadyFuture(exportAvailable ? std::optional(exported) : std::nullopt);
                                 },
                                 chooser},
        diagnosticReportButton()));
    tester.tap(byKey("diagnostic-report-open"));
    tester.pump();
    ASSERT_TRUE(tester.exists(byText("Diagnostic report")));
  }
  void share() {
    tester.tap(byKey("diagnostic-report-share"));
    tester.pump();
  }

  FakeLoop loop;
  ui::testing::Tester tester{loop};
  std::shared_ptr<platform::FakeSaveFileChooser> chooser = std::make_shared<platform::FakeSaveFileChooser>();
  std::filesystem::path dir;
  std::filesystem::path exported;
  bool exportAvailable = true;
  bool exportFails = false;
  bool holdExport = false;
  Completer<std::optional<std::filesystem::path>> pendingExport;
  int exports = 0;
};

// Follows the plain path from export to copied file. The request sent to the chooser is checked
// too, because the suggested name comes from the export and not from a constant.
TEST_F(DiagnosticReportTest, ChosenPlaceReceivesTheExportAsOneTextFile) {
  chooser->next = platform::SaveFileChoice{SaveFileOutcome::chosen, dir / "saved.log"};
  openDialog();
  share();
  ASSERT_EQ(chooser->requests.size(), 1u);
  EXPECT_EQ(chooser->requests[0].suggestedName, "orvane-diagnostics-export.log");
  EXPECT_EQ(chooser->requests[0].mimeType, "text/plain");
  EXPECT_EQ(chooser->requests[0].title, "Orvane diagnostic report");
  std::ifstream saved(dir / "saved.log");
  std::string line;
  std::getline(saved, line);
  EXPECT_EQ(line, "record");
  // Close is disabled during a save, so this shows that the attempt has ended.
  EXPECT_TRUE(tester.isEnabled(byText("Close")));
}

// Attempts that end without a saved file: two for want of a usable export, one by the user's
// choice and one because the copy fails.
TEST_F(DiagnosticReportTest, OutcomesWithoutAFile) {
  struct Case {
    const char* name;
    std::function<void(DiagnosticReportTest&)> arrange;
    // The text expected on screen; none means that neither message may appear.
    std::optional<std::string> message;
  };
  const std::vector<Case> cases = {
      {"no export", [](DiagnosticReportTest& t) { t.exportAvailable = false; },
       "No report is available yet. Try again after using the app."},
      {"save dismissed",
       [](DiagnosticReportTest& t) { t.chooser->next = platform::SaveFileChoice{SaveFileOutcome::dismissed, {}}; },
       std::nullopt},
      {"export failed", [](DiagnosticReportTest& t) { t.exportFails = true; },
       "The report could not be prepared or shared. Please try again."},
      {"folder gone",
       [](DiagnosticReportTest& t) {
         // "missing" is not created, so the chooser's answer is accepted and it is the copy that
         // throws.
         t.chooser->next = platform::SaveFileChoice{SaveFileOutcome::chosen, t.dir / "missing" / "x.log"};
       },
       "The report could not be prepared or shared. Please try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so whatever the previous one arranged has to be undone first.
    exportAvailable = true;
    exportFails = false;
    chooser->next.reset();
    c.arrange(*this);
    openDialog();
    share();
    for (const char* text : {"No report is available yet. Try again after using the app.",
                             "The report could not be prepared or shared. Please try again."}) {
      // Checks both messages, so a wrong one is caught as well as a missing one. An empty optional
      // equals no text: after a dismissal both sides are false for both messages.
      EXPECT_EQ(tester.exists(byText(text)), c.message == text);
    }
    EXPECT_TRUE(tester.exists(byText("Save or share"))) << "idle again";
    // Removes the dialog, so the next case begins with a new one and no earlier message.
    tester.tap(byText("Close"));
    tester.pump();
  }
}

// Saves twice through the app's own dialog: the first save creates the proposed file, and the
// second meets that file and is refused.
TEST_F(DiagnosticReportTest, WithoutAPortalOurOwnDialogProposesTheDownloadsFolder) {
  // The downloads folder is worked out during the save, so the environment must be changed before
  // share is pressed. Both variables point into the test's folder and stay changed for the rest of
  // the process.
  setenv("HOME", dir.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  std::filesystem::create_directories(dir / "Downloads");
  // Unavailable is neither a choice nor a dismissal, so the flow goes on to the typed path.
  chooser->next = platform::SaveFileChoice{SaveFileOutcome::unavailable, {}};
  openDialog();
  share();
  ASSERT_TRUE(tester.exists(byKey("save-file-path")));
  // Accepts the proposed path unchanged, which is what makes the file below land in Downloads.
  tester.tap(byKey("save-file-save"));
  tester.pump();
  EXPECT_TRUE(std::filesystem::exists(dir / "Downloads" / "orvane-diagnostics-export.log"));

  // The same name is proposed again, but the file now exists, so the dialog stays open with the
  // refusal.
  share();
  tester.tap(byKey("save-file-save"));
  tester.pump();
  EXPECT_TRUE(tester.exists(byText("A file with this name already exists."))) << "nothing is overwritten";
}

// Holds the export open so that the dialog can be removed in the middle of an attempt.
TEST_F(DiagnosticReportTest, ClosedDuringTheExportLeavesTheAttemptToFinishAlone) {
  holdExport = true;
  openDialog();
  share();
  EXPECT_TRUE(tester.exists(byText("Preparing…")));
  EXPECT_FALSE(tester.isEnabled(byText("Close")));
  // Close is disabled at this point, but a tap outside still removes the dialog.
  EXPECT_TRUE(tester.tapOutside());
  tester.pump();
  // Completes with a usable file. The attempt would go on to the chooser if it did not notice that
  // the dialog is gone.
  pendingExport.complete(exported);
  tester.pump();
  EXPECT_TRUE(chooser->requests.empty()) << "a closed dialog asks nothing more";
}

TEST(AccountDiagnosticsTest, EventFieldsFollowTheirSources) {
  using account::AccountAuthErrorCode;
  using account::AccountAuthOperation;
  // A request that timed out after 1200 ms of a 12000 ms budget, with no HTTP status because no
  // response came.
  account::AccountAuthRequestDiagnostic request{AccountAuthOperation::requestEmailOtp,
                                                account::AccountAuthRequestStage::transport,
                                                account::AccountAuthFailureKind::timeout, 1200, 12000, std::nullopt};
  const account::AccountAuthException withoutStatus(AccountAuthErrorCode::networkUnavailable,
                                                    AccountAuthOperation::requestEmailOtp, std::nullopt, std::nullopt,
                                                    nullptr, request);
  auto fields = accountDiagnosticFields("otp-request-failed", {.method = "emailOtp", .error = withoutStatus});
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->get("authCode").asString(), "networkUnavailable");
  // The missing status leaves its field out, while the other request fields are still present.
  EXPECT_FALSE(fields->find("httpStatusCode"));
  EXPECT_EQ(fields->get("requestTimeoutMs").asInt(), 12000);

  EXPECT_EQ(accountDiagnosticFields("otp-request-failed", {})->get("authCode").asString(), "unknown");
  // This event has no operation in the table and no error to supply one.
  EXPECT_FALSE(accountDiagnosticFields("auth-lifecycle-recovery-failed", {})->find("authOperation"));
  // One millisecond over the 24-hour limit, so the time is dropped and the record itself remains.
  EXPECT_FALSE(accountDiagnosticFields("auth-initialize-complete", {.elapsedMs = 86'400'001})->find("elapsedMs"));
  // An unrecognised method is left out of the record instead of being logged as given.
  EXPECT_FALSE(accountDiagnosticFields("provider-auth-start", {.method = "facebook"})->find("authMethod"));
  EXPECT_EQ(accountDiagnosticFields("not-an-event", {}), std::nullopt);
  EXPECT_EQ(accountDiagnosticFields("auth-sign-out-revocation-skipped", {})->get("outcome").asString(), "cancelled");
}

}  // namespace
}  // namespace orvane::account_ui
