// One end-to-end run of Orvane with a phone, step by step as a user goes:
// a throwaway desktop (Xvfb, a window manager, a fake logind on a private
// bus) with a coloured test window, a temporary home with the file secret
// store, the local control server in memory, Orvane composed in this process
// and orvane-phone as the phone. Each step waits for what the user would
// see and throws StepFailure, with what Orvane and the phone showed, when
// it does not come.
//
// The WebRTC engine gathers on every local address: call
// rtc::testing::enterPrivateNetwork() before the run (before any thread
// starts) so that it sees only the test's own.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async/asio_loop.h"
#include "e2e/rig/devserver_process.h"
#include "e2e/rig/orvane_in_process.h"
#include "e2e/rig/phone_under_test.h"
#include "e2e/rig/test_home.h"
#include "native/host_bridge/x11/testing/desktop_session.h"

namespace orvane::e2e {

struct StepFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct SharingRunOptions {
  native::x11::testing::TestWindowOptions testWindow;
  // Extra arguments for orvane-phone.
  std::vector<std::string> phoneArguments;
  // Extra arguments for the control server.
  std::vector<std::string> serverArguments;
  // Orvane draws its screens in a window, as the executable does.
  bool orvaneWindow = false;
};

class SharingRun {
 public:
  // The desktop, the test window, the home and the control server; Orvane
  // starts at its sign-in screen.
  explicit SharingRun(SharingRunOptions options = {});
  ~SharingRun();

  // Signs in by e-mail code (read off the control server's console) and
  // waits for the host screen of the registered device.
  void signIn(const std::string& email = "e2e@example.test");
  // Turns on remote access and waits for the standby room's pairing link
  // (the control server's console shows it).
  void turnOnRemoteAccess();
  // The phone (started at the first pairing) pairs from that link and its
  // user confirms the safety code it shows, which confirms the account's
  // lease.
  void pairPhone();
  // Another phone joins the standby room from its link and quits without
  // confirming the safety code.
  void abandonPairing();
  // The phone enters the room and waits until its data channels are open;
  // the mark of the phone's lines before it joined.
  std::size_t joinRoom();
  // The phone selects the test window and waits for its video, in its
  // colour.
  void selectTestWindow();
  // All of the above.
  void startSharing();
  // Ends Orvane in this process and starts the executable at path in its
  // place, on the same desktop, home and control server, as a user who
  // quits and starts it again: it finds the session in the home.
  void restartAsExecutable(const std::string& path);

  // The test window's source id ("window:<X id>").
  std::string testWindowSource() const { return "window:" + std::to_string(testWindowId_); }
  // Runs the loop until done holds or the limit passes. Throws StepFailure,
  // with its report, as soon as the control server or one of the desktop's
  // own programs has ended.
  bool waitUntil(const std::function<bool()>& done, Duration limit = std::chrono::seconds(30));
  // Throws StepFailure naming the step, with the screen and the phone's
  // story, unless done holds within the limit.
  void expect(const std::string& step, const std::function<bool()>& done,
              Duration limit = std::chrono::seconds(30));
  // What the user and the phone see now.
  std::string story() const;

  // The desktop outlives the loop: work still pending when the loop ends is
  // destroyed then, and its X connections close on a running server.
  std::unique_ptr<native::x11::testing::DesktopSession> desktop;
  AsioLoop loop;
  native::x11::testing::ChildProcess* testWindow = nullptr;
  std::unique_ptr<TestHome> home;
  std::unique_ptr<DevServerProcess> server;
  // One of the two runs Orvane: the composition in this process, or the
  // executable after restartAsExecutable.
  std::unique_ptr<OrvaneInProcess> orvane;
  std::unique_ptr<platform::testing::ChildProcess> executable;
  std::unique_ptr<PhoneUnderTest> phone;

 private:
  // orvane-phone's command line.
  std::vector<std::string> phoneArgv() const;

  SharingRunOptions options_;
  unsigned long testWindowId_ = 0;
};

// Whether the phone's "#rrggbb" centre colour is 0xRRGGBB within tolerance
// in every channel.
bool centreShows(const std::string& centre, std::uint32_t colour, int tolerance);

}  // namespace orvane::e2e
