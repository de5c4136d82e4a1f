// The screens as a screen reader sees them: at-spi2-core's bus launcher and
// registry on a private session bus, the window drawn on a throwaway
// desktop, and libatspi, the screen readers' own client library, reading
// the tree, performing actions and following the events.
#include "native/shell/accessibility/window_accessibility.h"

#include <atspi/atspi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/accessibility/testing/sign_in_form.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/testing/loop_waits.h"
#include "native/shell/testing/private_bus.h"

// LeakSanitizer's tracer now and then crashes at exit while Mesa's software
// renderer threads are alive (see the renderer's tests); GLib's one-time
// allocations would be reported as well.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace orvane::shell {
namespace {

using namespace std::chrono_literals;
using native::x11::testing::DesktopSession;
using testing::SignInForm;

constexpr const char* kTitle = "Orvane";

// An object as the reader found it, with a reference the reader keeps.
struct Found {
  AtspiRole role = ATSPI_ROLE_INVALID;
  std::string name;
  AtspiAccessible* object = nullptr;
};

struct Heard {
  std::string type;
  std::string source;
  int detail1 = 0;
  std::string text;
};

std::string nameOf(AtspiAccessible* object) {
  gchar* name = atspi_accessible_get_name(object, nullptr);
  std::string copy = name ? name : "";
  g_free(name);
  return copy;
}

bool hasState(AtspiAccessible* object, AtspiStateType state) {
  AtspiStateSet* states = atspi_accessible_get_state_set(object);
  const bool found = atspi_state_set_contains(states, state);
  g_object_unref(states);
  return found;
}

// The screen reader's side; used on one thread at a time.
class ScreenReader {
 public:
  ScreenReader() {
    atspi_init();
    listener_ = atspi_event_listener_new(&ScreenReader::onEvent, this, nullptr);
  }
  ~ScreenReader() {
    for (const Found& f : found_) g_object_unref(f.object);
    g_object_unref(listener_);
    atspi_exit();
  }

  void listen(const char* type) { EXPECT_TRUE(atspi_event_listener_register(listener_, type, nullptr)) << type; }

  // The application named name among the registry's, and every object
  // under it, depth first.
  std::vector<Found> walkApplication(const std::string& name) {
    AtspiAccessible* desktop = atspi_get_desktop(0);
    std::vector<Found> all;
    const int count = atspi_accessible_get_child_count(desktop, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, nullptr);
      if (!application) continue;
      if (nameOf(application) == name) walk(application, all);
      g_object_unref(application);
    }
    g_object_unref(desktop);
    return all;
  }

  // Reads events until done holds or the bound passes; whether it held.
  bool hearUntil(const std::function<bool()>& done, std::chrono::seconds bound = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  const std::vector<Heard>& heard() const { return heard_; }

 private:
  void walk(AtspiAccessible* object, std::vector<Found>& all) {
    all.push_back({atspi_accessible_get_role(object, nullptr), nameOf(object), object});
    found_.push_back({ATSPI_ROLE_INVALID, "", g_object_ref(object)});
    const int count = atspi_accessible_get_child_count(object, nullptr);
    for (int i = 0; i < count; ++i) {
      AtspiAccessible* child = atspi_accessible_get_child_at_index(object, i, nullptr);
      if (!child) continue;
      walk(child, all);
      g_object_unref(child);
    }
  }

  static void onEvent(AtspiEvent* event, void* data) {
    auto* self = static_cast<ScreenReader*>(data);
    Heard heard{event->type ? event->type : "", event->source ? nameOf(event->source) : "", event->detail1, ""};
    if (G_VALUE_HOLDS_STRING(&event->any_data)) heard.text = g_value_get_string(&event->any_data);
    self->heard_.push_back(std::move(heard));
    g_boxed_free(ATSPI_TYPE_EVENT, event);
  }

  AtspiEventListener* listener_ = nullptr;
  std::vector<Found> found_;
  std::vector<Heard> heard_;
};

const Found* find(const std::vector<Found>& all, AtspiRole role, const std::string& name) {
  for (const Found& f : all) {
    if (f.role == role && f.name == name) return &f;
  }
  return nullptr;
}

class AtspiDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The launcher puts the accessibility bus's socket in the runtime
    // directory: one of the test's own, so runs side by side stay apart.
    char pattern[] = "/tmp/orvane-atspi-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    runtimeDir = pattern;
    setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
    desktop = std::make_unique<DesktopSession>(false);
    // The bus launcher, started by the bus, reads its settings from the
    // system's data folders, which the desktop keeps from its programs.
    const std::string desktopData = std::getenv("XDG_DATA_DIRS");
    setenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share", 1);
    bus = std::make_unique<testing::PrivateBus>();
    setenv("XDG_DATA_DIRS", desktopData.c_str(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);

    root = std::make_unique<ui::ViewRoot>(form->widget());
    renderer = std::make_unique<Renderer>(loop, *root, RendererOptions{.title = kTitle, .width = 480, .height = 400});
    pinLoadedGraphicsDrivers();
    accessibility = WindowAccessibility::start(loop, *root, *renderer, kTitle, bus->address());
    ASSERT_TRUE(accessibility);
    renderer->show();
    renderer->activate(0);
    ASSERT_TRUE(testing::runUntilBounded(loop, [&] { return renderer->isVisible() && accessibility->bridge().embedded(); }, 30s));
  }

  void TearDown() override {
    // The reader lets go of the registry while it is still there.
    reader_.reset();
    accessibility.reset();
    renderer.reset();
    root.reset();
    bus.reset();
    desktop.reset();
    std::filesystem::remove_all(runtimeDir);
  }

  // Reader work on a thread of its own while the loop serves it.
  void asReader(const std::function<void(ScreenReader&)>& work) {
    testing::runBeside(loop, [&] { work(reader()); });
  }
  ScreenReader& reader() {
    if (!reader_) reader_ = std::make_unique<ScreenReader>();
    return *reader_;
  }

  std::string runtimeDir;
  std::unique_ptr<DesktopSession> desktop;
  std::unique_ptr<testing::PrivateBus> bus;
  AsioLoop loop;
  std::shared_ptr<SignInForm> form = SignInForm::create();
  std::unique_ptr<ui::ViewRoot> root;
  std::unique_ptr<Renderer> renderer;
  std::unique_ptr<WindowAccessibility> accessibility;
  std::unique_ptr<ScreenReader> reader_;
};

// Whether the reader has heard an event that matches.
bool heardOne(const ScreenReader& reader, const std::function<bool(const Heard&)>& match) {
  return std::any_of(reader.heard().begin(), reader.heard().end(), match);
}

// libatspi serves one accessibility bus per process, so the reader's whole
// visit is one story: it finds the application through the registry and
// the form's controls with their roles; Tab moves the focused state from
// the field to the next button; a wrong address sent with the reader's
// press of that button is announced with the error text; and pressing the
// provider button turns the form busy, which the reader sees as the other
// button going insensitive.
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
    EXPECT_TRUE(r.hearUntil([&] {
      return heardOne(r, [](const Heard& h) {
        return h.type == "object:state-changed:focused" && h.source == "Continue with email" && h.detail1 == 1;
      });
    }));
    EXPECT_TRUE(hasState(next->object, ATSPI_STATE_FOCUSED));
    EXPECT_FALSE(hasState(email->object, ATSPI_STATE_FOCUSED));
  });

  form->email()->setText("nobody");
  asReader([&](ScreenReader& r) {
    AtspiAction* action = atspi_accessible_get_action_iface(next->object);
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(atspi_action_do_action(action, 0, nullptr));
    g_object_unref(action);
    EXPECT_TRUE(r.hearUntil([&] {
      return heardOne(r, [](const Heard& h) {
        return h.type == "object:announcement" && h.text == SignInForm::kEmailError;
      });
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
    EXPECT_TRUE(atspi_action_do_action(action, 0, nullptr));
    g_object_unref(action);
  });
  EXPECT_TRUE(testing::runUntilBounded(loop, [&] { return form->busy(); }));
  asReader([&](ScreenReader& r) {
    EXPECT_TRUE(r.hearUntil([&] {
      return heardOne(r, [](const Heard& h) {
        return h.type == "object:state-changed:sensitive" && h.source == "Continue with email" && h.detail1 == 0;
      });
    }));
    EXPECT_FALSE(hasState(next->object, ATSPI_STATE_SENSITIVE));
  });
}

}  // namespace
}  // namespace orvane::shell
