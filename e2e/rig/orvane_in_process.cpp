/*
 * Builds the whole application inside the test process and drives it from the test's own loop. One
 * end of a messenger pair goes to the native parts, the other to hostMain, and both sides make
 * progress only while waitUntil advances the tester. The native parts are registered first, then
 * the library is started, and its home widget is shown last. The destructor undoes this from the
 * application downwards, because the parts refer to one another.
 */
#include "e2e/rig/orvane_in_process.h"

#include "app/entry/host_app.h"
#include "core/errors.h"
#include "native/capture/x11/x11_window_capture.h"
#include "native/host_bridge/x11/x11_host_bridge.h"
#include "native/shell/accessibility/window_accessibility.h"
#include "native/shell/native_shell/native_shell.h"
#include "native/shell/renderer/renderer.h"
#include "native/shell/window/fake/fake_window_surface.h"
#include "rtc/rtc_binding.h"
#include "ui/widgets/layout.h"
#include "ui/widgets/text.h"

namespace orvane::e2e {

using namespace std::chrono_literals;

OrvaneInProcess::OrvaneInProcess(AsioLoop& loop, OrvaneOptions options) : loop_(loop), tester_(loop) {
  // The renderer, the accessibility bridge and the shell below take the tester's root before the
  // application has a widget to show, so an empty one holds the place until the end of the
  // constructor.
  tester_.pumpWidget(ui::empty());
  tester_.setWindowSize({1024, 768});
  std::tie(library_, native_) = Messenger::createPair();
  std::unique_ptr<shell::WindowSurface> window;
  if (options.window) {
    renderer_ = std::make_unique<shell::Renderer>(loop, tester_.root(), shell::RendererOptions{.title = app::kHostAppTitle});
    window = shell::rendererSurface(*renderer_);
    accessibility_ =
        shell::WindowAccessibility::start(loop, tester_.root(), *renderer_, app::kHostAppTitle, options.busAddress);
  } else {
    // The main window when the screens are not drawn.
    auto headless = std::make_unique<shell::FakeWindowSurface>();
    headless->usable = shell::WindowRect{0, 0, 1280, 1024};
    window = std::move(headless);
  }
  bridge_ = native::x11::registerX11HostBridge(native_, native::x11::X11HostBridgeSettings::fromEnvironment());
  binding_ = rtc::RtcBinding::create(native_);
  capture_ = native::capture::registerX11WindowCapture(binding_, native::capture::x11CaptureSettingsFromEnvironment());
  shell_ = shell::NativeShell::registerWith(loop, native_, std::move(window), tester_.root(),
                                            {.xDisplay = std::nullopt,
                                             .sessionBusAddress = options.busAddress,
                                             .systemBusAddress = options.busAddress,
                                             .installSchemeHandler = false,
                                             .openBrowser = {}},
                                            {.shutdown = [] {},
                                             .releaseRemoteInput = [this] { bridge_->releaseHeldInput(); }});

  Future<app::HostApplication> starting = app::hostMain({.messenger = library_, .webrtc = binding_});
  // The start finishes on this same loop, so it has to be pumped here; get() then hands over the
  // application or rethrows what the start threw.
  if (!waitUntil([&] { return starting.isDone(); }, 120s)) throw StateError("The application did not start");
  application_ = starting.get();
  tester_.root().setThemes(application_->viewOptions.lightTheme, application_->viewOptions.darkTheme);
  tester_.pumpWidget(application_->home);
}

OrvaneInProcess::~OrvaneInProcess() {
  if (application_) {
    Future<void> closed = application_->shutdown(tester_.root());
    // The result is ignored: a shutdown still unfinished after 30 seconds does not stop the
    // teardown.
    waitUntil([&] { return closed.isDone(); }, 30s);
  }
  // The loop's turns still due belong to what closed; they run before the
  // native side, which holds the X connections, goes.
  tester_.advance(200ms);
  accessibility_.reset();
  // The shell goes before the bridge, which its releaseRemoteInput callback dereferences. The
  // renderer goes last, after the accessibility bridge and the shell's window surface that were
  // made from it.
  shell_.reset();
  capture_.reset();
  binding_.reset();
  bridge_.reset();
  native_.reset();
  library_.reset();
  renderer_.reset();
}

// The condition is tested before the deadline, so one that already holds succeeds even with a zero
// limit, and it is tested once more after the last 20 ms advance.
bool OrvaneInProcess::waitUntil(const std::function<bool()>& done, Duration limit) {
  const TimePoint deadline = loop_.now() + limit;
  while (!done()) {
    if (loop_.now() >= deadline) return false;
    tester_.advance(20ms);
  }
  return true;
}

bool OrvaneInProcess::waitFor(const ui::testing::Finder& finder, Duration limit) {
  return waitUntil([&] { return tester_.exists(finder); }, limit);
}

std::string OrvaneInProcess::screenText() const {
  std::string text;
  for (ui::Element* element : tester_.findAll(ui::testing::byType<ui::Text>())) {
    text += (text.empty() ? "" : " | ") + element->widgetAs<ui::Text>()->text();
  }
  return "screen: " + text;
}

}  // namespace orvane::e2e
