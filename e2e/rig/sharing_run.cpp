/*
 * Sets up a desktop, a control server and the application, then walks them and a phone through
 * sign-in, pairing, joining and viewing a window. Each step acts and then calls expect, which runs
 * the loop until the effect shows and otherwise throws StepFailure with the story of both sides.
 * The application runs either in this process or, after restartAsExecutable, as a child. The
 * sign-in and remote access steps need it in process, while the phone's steps work with both.
 */
#include "e2e/rig/sharing_run.h"

#include <cstdlib>

#include "core/json.h"
#include "native/shell/testing/loop_waits.h"
#include "platform/xdg_directories.h"

namespace orvane::e2e {

namespace {

using namespace std::chrono_literals;
using ui::testing::byKey;

bool isOpenChannel(const ValueMap& line, const std::string& label) {
  return line.get("label") == Value(label) && line.get("state") == Value("open");
}

// A video codec's rounding of a flat colour, a channel.
constexpr int kCodecRounding = 24;

}  // namespace

// Compares channel by channel, so one channel that is off by more than the tolerance fails the
// match. With tolerance 24, "#2a589c" matches 0x2060a0, the differences being 10, 8 and 4. Text
// that is not "#" and six more characters never matches, and bits of colour above the lowest 24
// are ignored.
bool centreShows(const std::string& centre, std::uint32_t colour, int tolerance) {
  if (centre.size() != 7 || centre[0] != '#') return false;
  const auto value = static_cast<std::uint32_t>(std::strtoul(centre.c_str() + 1, nullptr, 16));
  for (int shift : {16, 8, 0}) {
    const int a = static_cast<int>((value >> shift) & 0xff);
    const int b = static_cast<int>((colour >> shift) & 0xff);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

SharingRun::SharingRun(SharingRunOptions options) : options_(std::move(options)) {
  desktop = std::make_unique<native::x11::testing::DesktopSession>(true);
  testWindow = &desktop->startWindow(options_.testWindow);
  // The window manager lists clients in the order they were mapped, so the last entry is the
  // window just started.
  testWindowId_ = desktop->rootWindowList("_NET_CLIENT_LIST").back();
  // The desktop's own data folder holds the test window's desktop entry,
  // which tells the window's application; Orvane's data moves to the home.
  const std::string desktopData = platform::XdgDirectories().dataHome().value().string();
  home = std::make_unique<TestHome>();
  home->set("XDG_DATA_DIRS", desktopData);
  server = std::make_unique<DevServerProcess>(ORVANE_E2E_DEVSERVER, home->path() / "server",
                                              options_.serverArguments);
  // These variables have to be set before OrvaneInProcess is built, since its constructor reads
  // settings from the environment.
  home->set("ORVANE_SERVER_ORIGIN", server->origin());
  home->set("SSL_CERT_FILE", server->certificateAuthority().string());
  home->set("ORVANE_LOGIND_BUS_ADDRESS", desktop->busAddress());
  home->set("DBUS_SESSION_BUS_ADDRESS", desktop->busAddress());
  orvane = std::make_unique<OrvaneInProcess>(
      loop, OrvaneOptions{.busAddress = desktop->busAddress(), .window = options_.orvaneWindow});
}

// The phone and the application go before the server they talk to, and the home goes after the
// server, whose state folder lies inside it. The desktop is not reset here, so it outlives them
// all.
SharingRun::~SharingRun() {
  phone.reset();
  orvane.reset();
  executable.reset();
  server.reset();
  home.reset();
}

bool SharingRun::waitUntil(const std::function<bool()>& done, Duration limit) {
  std::optional<std::string> ended;
  // A helper, server or executable that has ended stops the wait at once instead of letting it run
  // to its limit. This is checked before done, so an ended program makes the step fail even if its
  // condition would hold.
  const auto endedOrDone = [&] {
    ended = desktop->endedHelper();
    if (!ended) ended = server->ended();
    if (!ended && executable && !executable->running()) ended = executable->report();
    return ended.has_value() || done();
  };
  // In process, the application's own waitUntil also draws frames; without it, only the loop needs
  // to run.
  const bool happened = orvane ? orvane->waitUntil(endedOrDone, limit)
                               : shell::testing::runUntilBounded(loop, endedOrDone, limit);
  if (ended) throw StepFailure("a program of the run has ended: " + *ended + "\n" + story());
  return happened;
}

void SharingRun::expect(const std::string& step, const std::function<bool()>& done, Duration limit) {
  if (!waitUntil(done, limit)) throw StepFailure(step + " did not happen\n" + story());
}

std::string SharingRun::story() const {
  const std::string host = orvane ? orvane->screenText() : executable->report();
  return host + "\n" + (phone ? phone->story() : "no phone yet");
}

void SharingRun::signIn(const std::string& email) {
  auto& tester = orvane->tester();
  expect("the sign-in screen", [&] { return tester.exists(byKey("account-email-field")); }, 60s);
  tester.enterText(byKey("account-email-field"), email);
  tester.tap(byKey("send-email-code"));
  std::optional<std::string> code;
  // The condition keeps the code it finds, and each try reads the server's console again.
  expect("an e-mail code on the server's console", [&] { return (code = server->emailCode(email)).has_value(); });
  expect("the code entry", [&] { return tester.exists(byKey("account-otp-field")); });
  tester.enterText(byKey("account-otp-field"), *code);
  tester.tap(byKey("verify-email-code"));
  expect("the host screen of the registered device", [&] { return tester.exists(byKey("remote-access-switch")); },
         60s);
}

void SharingRun::turnOnRemoteAccess() {
  auto& tester = orvane->tester();
  tester.toggle(byKey("remote-access-switch"));
  expect("the standby room's pairing link on the server's console",
         [&] { return server->latestPairingLink().has_value(); }, 60s);
}

std::vector<std::string> SharingRun::phoneArgv() const {
  std::vector<std::string> argv{ORVANE_E2E_PHONE, "--local-address", "127.0.0.1"};
  argv.insert(argv.end(), options_.phoneArguments.begin(), options_.phoneArguments.end());
  return argv;
}

// Needs a pairing link already printed, as turnOnRemoteAccess ensures. An existing phone is
// reused, and the mark keeps the replies to an earlier pairing from counting for this one.
void SharingRun::pairPhone() {
  if (!phone) phone = std::make_unique<PhoneUnderTest>(loop, phoneArgv());
  const std::size_t mark = phone->mark();
  phone->send(ValueMap{{"type", "pair"}, {"link", *server->latestPairingLink()}});
  const ValueMap* paired = nullptr;
  expect("the phone's pairing", [&] { return (paired = phone->find("paired", mark)) != nullptr; });
  // The standby shows no safety code on the Mac: the phone's user confirms
  // the code the phone shows.
  const std::string safetyCode = paired->get("safetyCode").asString();
  phone->send(ValueMap{{"type", "confirm"}, {"safetyCode", safetyCode}});
  expect("the confirmed pairing", [&] { return phone->find("confirmed", mark) != nullptr; });
}

// Uses a phone of its own that pairs but never confirms, leaving the run's phone member untouched.
void SharingRun::abandonPairing() {
  PhoneUnderTest other(loop, phoneArgv());
  other.send(ValueMap{{"type", "pair"}, {"link", *server->latestPairingLink()}});
  expect("the other phone's pairing", [&] { return other.find("paired", 0) != nullptr; });
  other.send(ValueMap{{"type", "quit"}});
}

// Waits for both the joined line and the open control channel, in whichever order they come. The
// returned mark lets a caller search what the phone wrote from this join on.
std::size_t SharingRun::joinRoom() {
  const std::size_t mark = phone->mark();
  phone->send(ValueMap{{"type", "join"}});
  expect("the phone in the room with its control channel open", [&] {
    return phone->find("joined", mark) != nullptr &&
           phone->find("channel", mark, [](const ValueMap& l) { return isOpenChannel(l, "control"); }) != nullptr;
  }, 60s);
  return mark;
}

void SharingRun::selectTestWindow() {
  const std::size_t mark = phone->mark();
  const std::string source = testWindowSource();
  phone->send(ValueMap{{"type", "list-sources"}});
  // Selecting waits until the window's id appears in a source list; lists without it are passed
  // over and the wait goes on.
  expect("the test window among the phone's sources", [&] {
    return phone->find("sources", mark, [&](const ValueMap& line) {
      const auto* sources = line.get("sources").ifList();
      if (!sources) return false;
      for (const auto& s : *sources) {
        if (s.isMap() && s.asMap().get("id") == Value(source)) return true;
      }
      return false;
    }) != nullptr;
  });
  phone->send(ValueMap{{"type", "select"}, {"sourceId", source}});
  const auto colour = static_cast<std::uint32_t>(std::strtoul(options_.testWindow.color.c_str(), nullptr, 16));
  // The step ends only when a decoded frame has the window's colour at its centre, which shows
  // that this window's picture reaches the phone, not merely that the selection was sent.
  expect("the test window's video on the phone", [&] {
    return phone->find("frames", mark, [&](const ValueMap& line) {
      const auto* centre = line.get("centre").ifString();
      return centre && centreShows(*centre, colour, kCodecRounding);
    }) != nullptr;
  }, 60s);
}

void SharingRun::restartAsExecutable(const std::string& path) {
  // The in-process application must finish its shutdown before the executable starts, so that the
  // two never run side by side. From here on orvane is null, and story and waitUntil use the
  // executable instead.
  orvane.reset();
  executable = std::make_unique<platform::testing::ChildProcess>(std::vector<std::string>{path});
}

// The order matters: remote access needs the signed-in host screen, pairing needs the link that
// remote access produces, and joining and selecting need the phone that pairPhone creates.
void SharingRun::startSharing() {
  signIn();
  turnOnRemoteAccess();
  pairPhone();
  joinRoom();
  selectTestWindow();
}

}  // namespace orvane::e2e
