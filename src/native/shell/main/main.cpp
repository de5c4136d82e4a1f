// orvane: the executable. One start per user runs; a later start (from a
// launcher, or the browser handing back a sign-in callback) passes its
// message to the running one and exits.
//
//   orvane [orvane-auth://...]
//
// The running start opens the main window, registers the native side of
// every channel (host bridge, WebRTC binding with window capture, the shell)
// on the executable's end of the messenger pair, and then runs the library
// on the other end. It ends only through the orderly shutdown: the menu's
// Quit, SIGTERM or SIGINT.
#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/entry/host_app.h"
#include "app/entry/host_main.h"
#include "app/settings/host_settings.h"
#include "core/async/asio_loop.h"
#include "core/channel/messenger.h"
#include "core/errors.h"
#include "native/capture/x11/x11_window_capture.h"
#include "native/host_bridge/x11/x11_host_bridge.h"
#include "native/shell/accessibility/window_accessibility.h"
#include "native/shell/main/orderly_shutdown.h"
#include "native/shell/main/shutdown_steps.h"
#include "native/shell/native_shell/native_shell.h"
#include "native/shell/renderer/graphics_driver_pin.h"
#include "native/shell/renderer/renderer.h"
#include "native/shell/single_instance/single_instance.h"
#include "native/shell/single_instance/startup_message.h"
#include "rtc/rtc_binding.h"
#include "ui/view_root.h"
#include "ui/widgets/layout.h"

namespace {

using namespace orvane;

void printError(const std::string& text) { std::cerr << "orvane: " << text << std::endl; }

// The library's entry, under way or answered.
struct Library {
  std::optional<Future<app::HostApplication>> starting;
};

// The library's own end. A start still under way is waited for first: it
// may be making the engine's certificate on a thread of its own, which must
// not outlive the process's libraries.
Task<void> closeLibrary(Library* library, ui::ViewRoot* root) {
  if (!library->starting) co_return;
  Future<app::HostApplication> starting = *library->starting;
  try {
    co_await starting;
  } catch (...) {
    // Already reported when the start failed.
    co_return;
  }
  Future<void> closed = starting.get().shutdown(*root);
  co_await closed;
}

// The start that holds the instance lock: the whole program.
int runInstance(const std::filesystem::path& instanceDir, const shell::InstanceMessage& startup) {
  AsioLoop loop;
  loop.setErrorHook([](std::exception_ptr error) { printError(errorTextOf(error)); });
  auto [library, native] = Messenger::createPair();

  ui::ViewRoot root(ui::empty());
  shell::Renderer renderer(loop, root, {.title = app::kHostAppTitle});
  shell::pinLoadedGraphicsDrivers();
  // Screen readers find the window's controls on the accessibility bus.
  auto accessibility = shell::WindowAccessibility::start(loop, root, renderer, app::kHostAppTitle);

  auto bridge = native::x11::registerX11HostBridge(native, native::x11::X11HostBridgeSettings::fromEnvironment());
  auto binding = rtc::RtcBinding::create(native);
  auto capture = native::capture::registerX11WindowCapture(binding, native::capture::x11CaptureSettingsFromEnvironment());

  Library entry;
  int exitCode = 0;
  std::shared_ptr<shell::OrderlyShutdown> shutdown = shell::OrderlyShutdown::create(
      shell::shutdownSteps(library, native, [&entry, &root] { return closeLibrary(&entry, &root); }),
      [&loop] { loop.stop(); }, printError);
  auto nativeShell = shell::NativeShell::registerWith(loop, native, shell::rendererSurface(renderer), root, {},
                                                      {[&shutdown] { shutdown->request(); },
                                                       [&bridge] { bridge->releaseHeldInput(); }});
  if (startup.kind == shell::InstanceMessage::Kind::activate) {
    nativeShell->handleInstanceMessage(startup);
  }
  auto instanceServer = shell::InstanceServer::listen(
      loop, instanceDir, [&nativeShell](const shell::InstanceMessage& message) {
        if (nativeShell) nativeShell->handleInstanceMessage(message);
      });

  boost::asio::signal_set signals(loop.context(), SIGINT, SIGTERM);
  signals.async_wait([&shutdown](const boost::system::error_code& error, int) {
    if (!error) shutdown->request();
  });

  entry.starting = app::hostMain({.messenger = library, .webrtc = binding});
  entry.starting->onComplete([&] {
    const Future<app::HostApplication>& started = *entry.starting;
    if (started.hasError()) {
      printError("The application could not start: " + errorTextOf(started.error()));
      exitCode = 1;
      shutdown->request();
      return;
    }
    if (shutdown->requested()) return;
    const app::HostApplication& application = started.get();
    // The application's own themes replace the window's first ones at once;
    // later changes between them take the application's time.
    root.setThemes(application.viewOptions.lightTheme, application.viewOptions.darkTheme);
    root.setThemeAnimation(application.viewOptions.themeAnimation);
    root.setHome(application.home);
  });

  loop.run();

  signals.cancel();
  instanceServer->close();
  nativeShell.reset();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane;
  shell::InstanceMessage startup;
  std::filesystem::path instanceDir;
  try {
    startup = shell::startupMessage(std::vector<std::string>(argv + 1, argv + argc), std::getenv("DESKTOP_STARTUP_ID"));
    instanceDir = shell::instanceDirectory(printError);
  } catch (const std::exception& error) {
    printError(error.what());
    return 2;
  }

  std::unique_ptr<shell::InstanceLock> lock = shell::InstanceLock::tryAcquire(instanceDir);
  if (!lock) {
    if (shell::forwardToRunningInstance(instanceDir, startup)) return 0;
    printError("Orvane is running but did not take the message; try again.");
    return 1;
  }
  if (startup.kind == shell::InstanceMessage::Kind::signInCallback) {
    printError("No sign-in is waiting for this callback: Orvane is not running.");
    return 1;
  }
  // A bad control server origin ends the start before any window opens.
  try {
    app::loadHostSettings(app::processEnvironment());
  } catch (const std::exception& error) {
    printError(error.what());
    return 2;
  }

  try {
    return runInstance(instanceDir, startup);
  } catch (const std::exception& error) {
    printError(error.what());
    return 1;
  }
}
