// Orvane composed in the test process as its executable composes it: the
// native host bridge, the WebRTC binding with window capture and the
// native shell on one end of the messenger pair, the library on the other,
// all on the real loop and the desktop named by $DISPLAY. Its screens are
// driven by label with the ui Tester instead of through a window, unless a
// window is asked for (then the renderer draws them as well).
//
// The process environment says where its files live and which control
// server it uses (see TestHome), as it does for the executable.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/entry/host_main.h"
#include "core/async/asio_loop.h"
#include "core/channel/messenger.h"
#include "ui/testing/finder.h"
#include "ui/testing/tester.h"

namespace orvane::native {
class HostBridgePlugin;
namespace capture {
class CaptureInterception;
}
}  // namespace orvane::native

namespace orvane::shell {
class NativeShell;
class Renderer;
class WindowAccessibility;
}  // namespace orvane::shell

namespace orvane::e2e {

struct OrvaneOptions {
  // The private bus standing in for the user's session bus and the system
  // bus (the fake logind).
  std::string busAddress;
  // Draws the screens in a window of their own, as the executable does,
  // and puts it on the accessibility bus of the bus at busAddress.
  bool window = false;
};

class OrvaneInProcess {
 public:
  // Starts the library and waits for its first screen; throws what its
  // start threw.
  OrvaneInProcess(AsioLoop& loop, OrvaneOptions options);
  // The orderly end: the screens are disposed (sharing stops, held input is
  // released) and the diagnostic log is written out; then the native side
  // closes.
  ~OrvaneInProcess();
  OrvaneInProcess(const OrvaneInProcess&) = delete;
  OrvaneInProcess& operator=(const OrvaneInProcess&) = delete;

  ui::testing::Tester& tester() { return tester_; }
  // Runs the loop, drawing frames, until done holds or the limit passes;
  // whether it held. A failure that reached the loop is rethrown.
  bool waitUntil(const std::function<bool()>& done, Duration limit = std::chrono::seconds(30));
  bool waitFor(const ui::testing::Finder& finder, Duration limit = std::chrono::seconds(30));
  // The texts on the topmost screen, for a failure message.
  std::string screenText() const;
  // The window on the accessibility bus; none without a window.
  const shell::WindowAccessibility* accessibility() const { return accessibility_.get(); }

 private:
  AsioLoop& loop_;
  ui::testing::Tester tester_;
  std::shared_ptr<Messenger> library_;
  std::shared_ptr<Messenger> native_;
  std::unique_ptr<shell::Renderer> renderer_;
  std::unique_ptr<shell::WindowAccessibility> accessibility_;
  std::shared_ptr<native::HostBridgePlugin> bridge_;
  std::shared_ptr<rtc::RtcBinding> binding_;
  std::shared_ptr<native::capture::CaptureInterception> capture_;
  std::unique_ptr<shell::NativeShell> shell_;
  std::optional<app::HostApplication> application_;
};

}  // namespace orvane::e2e
