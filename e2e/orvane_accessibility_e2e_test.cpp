// Orvane's sign-in screen as a screen reader meets it: Orvane composed as
// the executable composes it, its window on the accessibility bus that the
// desktop's session bus starts (at-spi2-core's launcher and registry), and
// libatspi, the screen readers' client library, walking the screen,
// pressing its buttons and hearing what it announces.
#include <gtest/gtest.h>

#include "app/entry/host_app.h"
#include "e2e/rig/sharing_run.h"
#include "native/shell/accessibility/testing/screen_reader.h"
#include "native/shell/accessibility/window_accessibility.h"
#include "native/shell/testing/loop_waits.h"

// Mesa's software renderer threads and GLib's one-time allocations are
// alive at exit; this binary checks what a reader hears, not leaks.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orvane::e2e {
namespace {

using namespace std::chrono_literals;
using shell::testing::find;
using shell::testing::Found;
using shell::testing::Heard;
using shell::testing::ScreenReader;
using ui::testing::byKey;
using ui::testing::byTextContaining;

// One reader per process (libatspi serves one accessibility bus), so the
// visit is one story: the reader finds the e-mail field and "Continue with
// email" with their roles (the local control server offers e-mail codes
// only, so there are no provider buttons); pressing "Continue with email"
// with a wrong address is announced with the error text; with a right one
// the screen moves on to the code.
TEST(OrvaneAccessibility, AReaderFindsTheSignInControlsHearsAWrongAddressAndMovesOnWithARightOne) {
  SharingRunOptions options;
  options.orvaneWindow = true;
  SharingRun run(options);
  auto& tester = run.orvane->tester();
  ASSERT_TRUE(run.orvane->waitFor(byKey("account-email-field"), 60s)) << run.story();
  ASSERT_NE(run.orvane->accessibility(), nullptr);
  ASSERT_TRUE(run.waitUntil([&] { return run.orvane->accessibility()->bridge().embedded(); }, 30s)) << run.story();
  setenv("DBUS_SESSION_BUS_ADDRESS", run.desktop->busAddress().c_str(), 1);
  unsetenv("AT_SPI_BUS_ADDRESS");

  std::unique_ptr<ScreenReader> reader;
  const auto asReader = [&](const std::function<void(ScreenReader&)>& work) {
    shell::testing::runBeside(run.loop, [&] {
      if (!reader) reader = std::make_unique<ScreenReader>();
      work(*reader);
    });
  };
  std::vector<Found> all;
  asReader([&](ScreenReader& r) {
    r.listen("object:announcement");
    all = r.walkApplication(app::kHostAppTitle);
  });
  EXPECT_NE(find(all, ATSPI_ROLE_ENTRY, "Email"), nullptr);
  const Found* next = find(all, ATSPI_ROLE_PUSH_BUTTON, "Continue with email");
  ASSERT_NE(next, nullptr);

  tester.enterText(byKey("account-email-field"), "nobody");
  asReader([&](ScreenReader& r) {
    EXPECT_TRUE(shell::testing::press(next->object));
    EXPECT_TRUE(r.hear([](const Heard& h) {
      return h.type == "object:announcement" && h.text == "Enter a valid email address.";
    }));
  });

  tester.enterText(byKey("account-email-field"), "reader@example.com");
  asReader([&](ScreenReader&) { EXPECT_TRUE(shell::testing::press(next->object)); });
  EXPECT_TRUE(run.orvane->waitFor(byTextContaining("Enter the 6-digit code sent to"), 60s)) << run.orvane->screenText();
  asReader([&](ScreenReader& r) {
    EXPECT_NE(find(r.walkApplication(app::kHostAppTitle), ATSPI_ROLE_ENTRY, "Verification code"), nullptr);
  });
}

}  // namespace
}  // namespace orvane::e2e
