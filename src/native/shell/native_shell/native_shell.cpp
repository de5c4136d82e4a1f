/*
 * Wires the parts of the shell to one native messenger and owns them in a heap-allocated Impl.
 * Calls from the library enter through the channel and the sign-in bridge; menu clicks and the hot
 * key go out through the channel or the hooks. The parts reach each other through a raw pointer to
 * Impl, so the order of creation and teardown matters. Messages from later starts enter through
 * handleInstanceMessage.
 */
#include "native/shell/native_shell/native_shell.h"

#include "native/shell/display_name/display_name.h"
#include "native/shell/host_app_channel/host_app_channel.h"
#include "native/shell/hot_key/emergency_hot_key.h"
#include "native/shell/login_item/login_item.h"
#include "native/shell/status_menu/status_menu.h"
#include "native/shell/web_sign_in/scheme_handler.h"
#include "native/shell/web_sign_in/sign_in_sheet_view.h"
#include "native/shell/web_sign_in/web_sign_in_bridge.h"
#include "native/shell/xdg/xdg_files.h"
#include "platform/xdg_directories.h"

namespace orvane::shell {

using namespace std::chrono_literals;

struct NativeShell::Impl {
  std::shared_ptr<platform::FileWorker> worker = platform::FileWorker::create();
  std::unique_ptr<MainWindow> window;
  std::shared_ptr<HostAppChannel> channel;
  std::unique_ptr<StatusMenu> menu;
  std::unique_ptr<EmergencyHotKey> hotKey;
  BrowserSignIn signIn;
  NativeShellHooks hooks;

  bool hotKeyAvailable() const { return hotKey && hotKey->available(); }

  ~Impl() {
    // The bridge first: its pending sign-in is answered while the channel
    // still exists.
    signIn.bridge.reset();
    // The hot key and menu callbacks use channel, window and hooks, so both go before the
    // remaining members are destroyed.
    hotKey.reset();
    menu.reset();
  }
};

std::unique_ptr<NativeShell> NativeShell::registerWith(AsioLoop& loop, const std::shared_ptr<Messenger>& nativeMessenger,
                                                       std::unique_ptr<WindowSurface> surface, ui::ViewRoot& root,
                                                       NativeShellSettings settings, NativeShellHooks hooks) {
  auto impl = std::make_unique<Impl>();
  // The callbacks below keep this pointer. It stays valid after the move at the end, which hands
  // over ownership but leaves the Impl where it is.
  Impl* shell = impl.get();
  shell->hooks = std::move(hooks);
  shell->window = std::make_unique<MainWindow>(std::move(surface));

  std::optional<std::string> systemBus = settings.systemBusAddress;
  // The channel is registered before the menu and the hot key exist, so its callbacks test for
  // both: a state update without a menu is dropped, and a missing hot key reads as unavailable.
  shell->channel = HostAppChannel::registerWith(
      nativeMessenger,
      HostAppServices{[shell](const MenuState& state) {
                        if (shell->menu) shell->menu->show(state);
                      },
                      [shell] { return shell->hotKeyAvailable(); },
                      [systemBus] { return prettyHostName(systemBus); },
                      std::make_shared<AutostartLoginItem>(AutostartLoginItem::forThisProgram()),
                      // The desktop has no one place for login items; the switch on
                      // the host screen is the way to change it.
                      [] {}, shell->worker});

  shell->menu = StatusMenu::start(
      loop, settings.sessionBusAddress,
      StatusMenuActions{[shell] { shell->window->open(); }, [shell] { shell->channel->sendStartRemoteAccess(); },
                        [shell] { shell->channel->sendStopSharing(); },
                        [shell] {
                          if (shell->hooks.shutdown) shell->hooks.shutdown();
                        },
                        [shell](bool shown) { shell->window->setMenuShown(shown); }});

  // Without a release hook the request to stop sharing still goes out.
  shell->hotKey = EmergencyHotKey::grab(loop, settings.xDisplay, [shell] {
    if (shell->hooks.releaseRemoteInput) shell->hooks.releaseRemoteInput();
    shell->channel->sendStopSharing();
  });

  platform::OpenBrowser browser = settings.openBrowser ? settings.openBrowser : platform::xdgOpenBrowser();
  MainWindow* window = shell->window.get();
  shell->signIn = registerBrowserSignIn(
      nativeMessenger, [window] { return window->isVisible(); }, std::make_shared<ViewRootSignInSheet>(root),
      std::move(browser));
  // Weak, because a strong pointer in the window's observer would keep the bridge alive past the
  // reset in ~Impl, and the pending sign-in would not be answered there.
  std::weak_ptr<WebSignInBridge> bridge = shell->signIn.bridge;
  shell->window->addCloseObserver([bridge] {
    if (auto alive = bridge.lock()) alive->windowWillClose();
  });

  if (settings.installSchemeHandler) {
    // Without the handler the browser cannot hand the callback back; the
    // sheet's Cancel and the time-out still end the sign-in.
    shell->worker
        ->run<bool>(
            [] {
              // Runs as a job on the file worker and captures nothing, so it does not depend on
              // the shell. If a directory or the executable's path is unknown, nothing is
              // installed; the result is not looked at.
              const platform::XdgDirectories xdg;
              auto data = xdg.dataHome();
              auto config = xdg.configHome();
              auto executable = runningExecutablePath();
              if (!data || !config || !executable) return false;
              installSchemeHandler(*data, *config, *executable);
              return true;
            },
            10s, "scheme handler installation")
        .onComplete([] {});
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<NativeShell>(new NativeShell(std::move(impl)));
}

NativeShell::NativeShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Defined here because destroying impl_ needs the complete Impl type.
NativeShell::~NativeShell() = default;

// Every kind but activate is delivered as a sign-in callback, so a new kind needs its own branch
// here.
void NativeShell::handleInstanceMessage(const InstanceMessage& message) {
  if (message.kind == InstanceMessage::Kind::activate) {
    impl_->window->open(activationTimestamp(message.payload));
  } else {
    impl_->signIn.callbacks->deliver(message.payload);
  }
}

MainWindow& NativeShell::window() { return *impl_->window; }

bool NativeShell::emergencyHotKeyAvailable() const { return impl_->hotKeyAvailable(); }

// True only while the menu has a watcher; a menu object alone does not count.
bool NativeShell::statusMenuShown() const { return impl_->menu && impl_->menu->hasWatcher(); }

}  // namespace orvane::shell
