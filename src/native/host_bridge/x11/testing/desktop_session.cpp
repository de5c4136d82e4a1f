#include "native/host_bridge/x11/testing/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/bus/bus_connection.h"

namespace orvane::native::x11::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);
// What openbox's start-up command prints.
constexpr const char* kWindowManagerReady = "openbox-ready";

bool managed(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 4096, False, XA_WINDOW,
                     &type, &format, &count, &after, &data);
  bool found = false;
  for (unsigned long i = 0; data != nullptr && i < count; ++i) {
    if (reinterpret_cast<unsigned long*>(data)[i] == window) found = true;
  }
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return found;
}

// The process that serves an X connection: the peer of its socket.
pid_t serverPid(Display* display) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(ConnectionNumber(display), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return -1;
  return peer.pid;
}

// Waits for the X server just started for the display: true once the
// display answers from that server, false when the number turned out to be
// another server's (it answers instead, or ours gave up the number to it).
// Throws when the server ends for another reason or does not answer. The
// server that answers is known by its socket's peer, not by the lock file:
// a server that keeps no lock file (started with -displayfd), or one in
// another network namespace reached through the socket file, can answer on
// a number whose lock file names ours.
bool answersFromOwnServer(ChildProcess& xvfb, const std::string& display) {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (xvfb.running()) {
    if (Display* d = XOpenDisplay(display.c_str())) {
      const pid_t server = serverPid(d);
      XCloseDisplay(d);
      return server == xvfb.pid();
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("Xvfb did not answer on " + display + "\n" + xvfb.report());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Its words for a lock file or a socket of a live server on the number.
  const std::string errors = xvfb.errorOutput();
  if (errors.find("already active for display") != std::string::npos ||
      errors.find("server already running") != std::string::npos) {
    return false;
  }
  throw std::runtime_error("Xvfb did not start on " + display + "\n" + xvfb.report());
}

}  // namespace

DesktopSession::DesktopSession(bool withLogind) {
  char pattern[] = "/tmp/orvane-desktop-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  std::filesystem::create_directories(root_ / "data/applications");
  std::filesystem::create_directories(root_ / "empty");
  std::filesystem::create_directories(root_ / "runtime");
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  std::ofstream(root_ / "data/applications" / kTestWindowBundleId)
      << "[Desktop Entry]\nType=Application\nName=Orvane Test Window\nExec=" << ORVANE_TEST_WINDOW_PATH
      << "\nStartupWMClass=OrvaneTestWindow\n";
  setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
  setenv("XDG_DATA_DIRS", (root_ / "empty").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);

  // A display number nobody holds: neither a lock file nor a socket (a
  // stale socket of another server is left alone). Sessions that race for
  // one number are settled by the X server's lock file: the server that
  // lost it ends, and this session moves on to the next number.
  for (int number = 100 + (getpid() * 7) % 800;; ++number) {
    if (number > 2000) throw std::runtime_error("no free display number");
    const std::string name = std::to_string(number);
    if (std::filesystem::exists("/tmp/.X" + name + "-lock") ||
        std::filesystem::exists("/tmp/.X11-unix/X" + name)) {
      continue;
    }
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", ":" + name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    if (answersFromOwnServer(*xvfb_, ":" + name)) {
      display_ = ":" + name;
      break;
    }
    xvfb_.reset();
  }
  setenv("DISPLAY", display_.c_str(), 1);

  // Openbox publishes its window-manager properties early in its start.
  // While it then takes in the windows already there, it moves the events
  // that have come meanwhile into a queue of its own, which its main loop
  // looks at only when the X connection brings something new: a map request
  // among them waits for an event that may never come, and its window is
  // never shown. Openbox runs its start-up command after that, as it begins
  // to serve events; the command's line says that windows can be mapped.
  // Openbox finds its theme through the standard data directories.
  windowManager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable", "--startup", std::string("echo ") + kWindowManagerReady},
      platform::testing::ChildProcessOptions{.environment = {"XDG_DATA_DIRS=/usr/local/share:/usr/share"}});
  if (!windowManager_->waitForLine([](const std::string& line) { return line == kWindowManagerReady; },
                                   kStartTimeout)) {
    fail("openbox did not start", windowManager_.get());
  }
  // Openbox writes a line for each key binding it cannot grab again after
  // a change of the keyboard map: read and dropped as it comes, its output
  // never fills the pipe, which would stop it part-way through a test.
  windowManagerOutput_ = std::make_unique<OutputTail>(windowManager_->takeOutput());
  if (withLogind) startBus();
}

void DesktopSession::startBus() {
  // One fixed address, so that a restarted bus is found where the old one
  // was.
  const auto socket = root_ / "bus";
  std::filesystem::remove(socket);
  // The services the bus starts on demand (the accessibility bus launcher)
  // read their settings from the system's data folders, and keep their
  // sockets in a runtime folder of the session's own.
  const auto runtime = root_ / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:path=" + socket.string()},
      platform::testing::ChildProcessOptions{
          .environment = {"XDG_DATA_DIRS=/usr/local/share:/usr/share", "XDG_RUNTIME_DIR=" + runtime.string()}});
  auto address = bus_->readLine(kStartTimeout);
  if (!address || address->empty()) fail("dbus-daemon did not start", bus_.get());
  busAddress_ = "unix:path=" + socket.string();
  logind_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ORVANE_FAKE_LOGIND_PATH},
      platform::testing::ChildProcessOptions{.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}});
  if (logind_->readLine(kStartTimeout) != std::optional<std::string>("ready")) {
    fail("the fake logind did not start", logind_.get());
  }
}

void DesktopSession::stopBus() {
  logind_.reset();
  bus_.reset();
}

DesktopSession::~DesktopSession() {
  // In the reverse order of their starts: nothing loses what it runs on
  // before it has ended.
  while (!windows_.empty()) windows_.pop_back();
  logind_.reset();
  bus_.reset();
  windowManager_.reset();
  windowManagerOutput_.reset();
  xvfb_.reset();
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

ChildProcess& DesktopSession::startWindow(const TestWindowOptions& options) {
  std::string program = ORVANE_TEST_WINDOW_PATH;
  if (options.withoutDesktopEntry) {
    // The entry is found by the program's file name too: a copy under
    // another name has none.
    const auto copy = root_ / "bin/orvane-unlisted-window";
    if (!std::filesystem::exists(copy)) {
      std::filesystem::create_directories(copy.parent_path());
      std::filesystem::copy_file(ORVANE_TEST_WINDOW_PATH, copy);
    }
    program = copy.string();
  }
  std::vector<std::string> argv{program,
                                "--class",
                                options.windowClass,
                                "--title",
                                options.title,
                                "--color",
                                options.color,
                                "--x",
                                std::to_string(options.x),
                                "--y",
                                std::to_string(options.y),
                                "--width",
                                std::to_string(options.width),
                                "--height",
                                std::to_string(options.height)};
  if (!options.toggleColor.empty()) argv.insert(argv.end(), {"--toggle-color", options.toggleColor});
  if (!options.iconColor.empty()) argv.insert(argv.end(), {"--icon", options.iconColor});
  if (options.cycleMs > 0) argv.insert(argv.end(), {"--cycle-ms", std::to_string(options.cycleMs)});
  if (options.above) argv.push_back("--above");
  if (!options.popup.empty()) argv.insert(argv.end(), {"--popup", options.popup});
  auto window = std::make_unique<ChildProcess>(argv);
  auto mapped = window->waitForLine([](const std::string& line) { return line.rfind("mapped ", 0) == 0; },
                                    kStartTimeout);
  if (!mapped) fail("the test window did not map", window.get());
  unsigned long id = std::stoul(mapped->substr(7));
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!managed(display_, id)) {
    if (std::chrono::steady_clock::now() > deadline || !window->running() || endedHelper()) {
      fail("the test window was not managed", window.get());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  windows_.emplace_back(std::move(window), id);
  return *windows_.back().first;
}

void DesktopSession::stopWindow(ChildProcess& window) {
  auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first.get() == &window; });
  if (it == windows_.end()) throw std::runtime_error("not a window of this session");
  unsigned long id = it->second;
  windows_.erase(it);
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (managed(display_, id)) {
    if (std::chrono::steady_clock::now() > deadline || endedHelper()) fail("the test window stayed managed", nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::optional<std::string> DesktopSession::endedHelper() {
  for (ChildProcess* helper : {xvfb_.get(), windowManager_.get(), bus_.get(), logind_.get()}) {
    if (helper == nullptr || helper->running()) continue;
    return helper == windowManager_.get() ? helper->report() + windowManagerSaid() : helper->report();
  }
  return std::nullopt;
}

void DesktopSession::fail(const std::string& what, ChildProcess* program) {
  // A helper that ended is the likelier cause than the program itself.
  if (auto ended = endedHelper()) throw std::runtime_error(what + ": " + *ended);
  // A window manager that stopped serving may have said why.
  throw std::runtime_error((program != nullptr ? what + ": " + program->report() : what) + windowManagerSaid());
}

std::string DesktopSession::windowManagerSaid() const {
  return windowManagerOutput_ != nullptr ? "\nopenbox wrote:\n" + windowManagerOutput_->text() : "";
}

std::vector<unsigned long> DesktopSession::rootWindowList(const char* property) const {
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return {};
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 4096, False, XA_WINDOW, &type,
                     &format, &count, &after, &data);
  std::vector<unsigned long> out;
  for (unsigned long i = 0; data != nullptr && i < count; ++i) out.push_back(reinterpret_cast<unsigned long*>(data)[i]);
  if (data != nullptr) XFree(data);
  XCloseDisplay(d);
  return out;
}

void DesktopSession::forceScreenSaver(bool on) {
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) throw std::runtime_error("cannot reach the test display");
  XForceScreenSaver(d, on ? ScreenSaverActive : ScreenSaverReset);
  XCloseDisplay(d);
}

void DesktopSession::callFakeLogind(const std::string& method, std::optional<bool> argument) {
  const platform::BusConnection bus = platform::openBusAt(busAddress_);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = argument ? sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.orvane.FakeLogind", method.c_str(), &error, nullptr, "b",
                                        static_cast<int>(*argument))
                   : sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                                        "org.orvane.FakeLogind", method.c_str(), &error, nullptr, "");
  sd_bus_error_free(&error);
  if (r < 0) throw std::runtime_error("the fake logind refused " + method);
}

}  // namespace orvane::native::x11::testing
