// The window as a screen reader sees it: at-spi2-core's bus launcher and
// registry started by a private session bus, the window drawn on a
// throwaway desktop, and libatspi, the screen readers' own client library,
// reading the tree, performing actions and following the events.
#include "native/shell/accessibility/window_accessibility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/accessibility/testing/screen_reader.h"
#include "native/shell/accessibility/testing/sign_in_form.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/testing/loop_waits.h"

// LeakSanitizer's tracer now and then crashes at exit while Mesa's software
// renderer threads are alive (see the renderer's tests); GLib's one-time
// allocations would be reported as well.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using native::x11::testing::DesktopSession;
using testing::find;
using testing::Found;
using testing::hasState;
using testing::Heard;
using testing::ScreenReader;
using testing::SignInForm;

constexpr const char* kTitle = "Orvane";

class AtspiDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The desktop's bus starts at-spi2-core's bus launcher when asked for
    // the accessibility bus; the reader finds it there too.
    setenv("DBUS_SESSION_BUS_ADDRESS", desktop.busAddress().c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    root = std::make_unique<ui::ViewRoot>(form->widget());
    renderer = std::make_unique<Renderer>(loop, *root, RendererOptions{.title = kTitle, .width = 480, .height = 400});
    pinLoadedGraphicsDrivers();
    accessibility = WindowAccessibility::start(loop, *root, *renderer, kTitle, desktop.busAddress());
    ASSERT_TRUE(accessibility);
    renderer->show();
    renderer->activate(0);
    ASSERT_TRUE(testing::runUntilBounded(
        loop, [&] { return renderer->isVisible() && accessibility->bridge().embedded(); }, 30s));
  }

  void TearDown() override {
    // The reader lets go of the registry while it is still there.
    reader_.reset();
    accessibility.reset();
    renderer.reset();
    root.reset();
  }

  // Reader work on a thread of its own while the loop serves it.
  void asReader(const std::function<void(ScreenReader&)>& work) {
    testing::runBeside(loop, [&] {
      if (!reader_) reader_ = std::make_unique<ScreenReader>();
      work(*reader_);
    });
  }

  DesktopSession desktop{true};
  AsioLoop loop;
  std::shared_ptr<SignInForm> form = SignInForm::create();
  std::unique_ptr<ui::ViewRoot> root;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<WindowAccessibility> accessibility;
  std::unique_ptr<ScreenReader> reader_;
};

// One reader per process, so its whole visit is one story: it finds the
// application through the registry and the form's controls with their
// roles; Tab moves the focused state from the field to the next button; a
// wrong address sent with the reader's press of that button is announced
// with the error text; and pressing the provider button turns the form
// busy, which the reader sees as the other button going insensitive.
TEST_F(AtspiDesktop, AReaderWalksTheFormFollowsFocusHearsTheErrorAndPressesAButton) {
  std::vector<Found> all;
  asReader([&](ScreenReader& r) {
    for (const char* type : {"object:state-changed:focused", "object:state-changed:sensitive", "object:announcement"}) {
      r.listen(type);
    }
    all = r.walkApplication(kTitle);
  });
  ASSERT_NE(find(all, ATSPI_ROLE_APPLICATION, kTitle), nullptr);
  ASSERT_NE(find(all, ATSPI_ROLE_FRAME, kTitle), nullptr);
  const Found* email = find(all, ATSPI_ROLE_ENTRY, "Email");
  const Found* next = find(all, ATSPI_ROLE_PUSH_BUTTON, "Continue with email");
  const Found* google = find(all, ATSPI_ROLE_PUSH_BUTTON, "Sign in with Google");
  ASSERT_NE(email, nullptr);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(google, nullptr);
  // The provider button's face is not read as words of its own.
  for (const Found& f : all) EXPECT_EQ(f.name.find("G  Sign"), std::string::npos) << f.name;
  asReader([&](ScreenReader&) {
    EXPECT_TRUE(hasState(email->object, ATSPI_STATE_FOCUSED));
    EXPECT_FALSE(hasState(next->object, ATSPI_STATE_FOCUSED));
  });

  testing::runBeside(loop, [] { ASSERT_EQ(std::system("xdotool key Tab"), 0); });
  asReader([&](ScreenReader& r) {
    EXPECT_TRUE(r.hear([](const Heard& h) {
      return h.type == "object:state-changed:focused" && h.source == "Continue with email" && h.detail1 == 1;
    }));
    EXPECT_TRUE(hasState(next->object, ATSPI_STATE_FOCUSED));
    EXPECT_FALSE(hasState(email->object, ATSPI_STATE_FOCUSED));
  });

  form->email()->setText("nobody");
  asReader([&](ScreenReader& r) {
    EXPECT_TRUE(testing::press(next->object));
    EXPECT_TRUE(r.hear([](const Heard& h) {
      return h.type == "object:announcement" && h.text == SignInForm::kEmailError;
    }));
    EXPECT_NE(find(r.walkApplication(kTitle), ATSPI_ROLE_LABEL, SignInForm::kEmailError), nullptr);
  });

  asReader([&](ScreenReader&) {
    EXPECT_TRUE(hasState(next->object, ATSPI_STATE_SENSITIVE));
    AtspiAction* action = atspi_accessible_get_action_iface(google->object);
    ASSERT_NE(action, nullptr);
    gchar* actionName = atspi_action_get_action_name(action, 0, nullptr);
    EXPECT_STREQ(actionName, "click");
    g_free(actionName);
    g_object_unref(action);
    EXPECT_TRUE(testing::press(google->object));
  });
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return form->busy(); }));
  asReader([&](ScreenReader& r) {
    EXPECT_TRUE(r.hear([](const Heard& h) {
      return h.type == "object:state-changed:sensitive" && h.source == "Continue with email" && h.detail1 == 0;
    }));
    EXPECT_FALSE(hasState(next->object, ATSPI_STATE_SENSITIVE));
  });
}

}  // namespace
}  // namespace orvane::shell
