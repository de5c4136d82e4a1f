/*
 * Drives the save dialog through the widget tester. The fixture pumps a button whose press opens
 * the dialog and keeps the returned future in chosen; the tests then submit, type or tap, and pump
 * before they read that future or look for a message. Saving or cancelling completes the future,
 * while a refused path leaves it pending.
 */
#include "ui/widgets/save_file_dialog.h"

#include <gtest/gtest.h>

#include "core/async/fake/fake_loop.h"
#include "ui/testing/tester.h"
#include "ui/widgets/builders.h"
#include "ui/widgets/button.h"
#include "ui/widgets/text_field.h"

namespace orvane::ui {
namespace {

using testing::byKey;
using testing::byText;

class SaveFileDialogTest : public ::testing::Test {
 protected:
  // Tests call this first: chosen stays empty until the tap runs onPressed, and the pump lets the
  // dialog appear before its field is looked up.
  void open() {
    tester.pumpWidget(builder([this](BuildContext& context) {
      return filledButton({.onPressed =
                               [this, &context] {
                                 chosen = showSaveFileDialog(context, {.title = "Save diagnostic report",
                                                                       .initialPath = "/home/ada/Downloads/report.log",
                                                                       .check = [](const std::string& path) {
                                                                         return path == "/taken"
                                                                                    ? std::optional<std::string>("Taken.")
                                                                                    : std::nullopt;
                                                                       }});
                               },
                           .label = "open"});
    }));
    tester.tap(byText("open"));
    tester.pump();
  }

  // Declared before tester, which is constructed from it and so is destroyed first.
  FakeLoop loop;
  testing::Tester tester{loop};
  std::optional<Future<std::optional<std::string>>> chosen;
};

TEST_F(SaveFileDialogTest, OffersTheProposalAndSavesWithEnter) {
  open();
  tester.submit(byKey("save-file-path"));
  tester.pump();
  ASSERT_TRUE(chosen->isDone());
  EXPECT_EQ(chosen->get(), "/home/ada/Downloads/report.log");
}

TEST_F(SaveFileDialogTest, RefusedPathsStayOpenWithTheirMessageAndCancelGivesNone) {
  open();
  tester.enterText(byKey("save-file-path"), "/taken");
  tester.tap(byText("Save"));
  tester.pump();
  // The refusal leaves the future pending, so the later Cancel can still complete it with none.
  EXPECT_FALSE(chosen->isDone());
  EXPECT_TRUE(tester.exists(byText("Taken.")));
  tester.tap(byText("Cancel"));
  tester.pump();
  EXPECT_EQ(chosen->get(), std::nullopt);
}

}  // namespace
}  // namespace orvane::ui
