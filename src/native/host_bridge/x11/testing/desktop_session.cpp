#include "native/host_bridge/x11/testing/desktop_session.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/bus/bus_connection.h"

namespace orvane::native::x11::testing {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(30);

// Openbox publishes its check window early and its client list once it has
// finished starting; windows mapped in between can be lost.
bool windowManagerRunning(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return false;
  bool running = true;
  for (const char* property : {"_NET_SUPPORTING_WM_CHECK", "_NET_CLIENT_LIST"}) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, property, False), 0, 1, False, XA_WINDOW, &type,
                       &format, &count, &after, &data);
    if (type != XA_WINDOW) running = false;
    if (data != nullptr) XFree(data);
  }
  XCloseDisplay(d);
  return running;
}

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

pid_t lockOwner(const std::string& lockFile) {
  std::ifstream in(lockFile);
  long pid = -1;
  in >> pid;
  return in ? static_cast<pid_t>(pid) : -1;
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
  // stale socket of another server is left alone).
  for (int number = 100 + (getpid() * 7) % 800;; ++number) {
    if (number > 2000) throw std::runtime_error("no free display number");
    std::string name = std::to_string(number);
    if (std::filesystem::exists("/tmp/.X" + name + "-lock") ||
        std::filesystem::exists("/tmp/.X11-unix/X" + name)) {
      continue;
    }
    xvfb_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", ":" + name, "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"});
    auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    Display* probe = nullptr;
    while (probe == nullptr && std::chrono::steady_clock::now() < deadline && xvfb_->running()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      probe = XOpenDisplay((":" + name).c_str());
    }
    if (probe != nullptr) XCloseDisplay(probe);
    // Another session may have raced us to the same number: the server is
    // ours only when its lock file names our child.
    if (probe != nullptr && lockOwner("/tmp/.X" + name + "-lock") == xvfb_->pid()) {
      display_ = ":" + name;
      break;
    }
    xvfb_.reset();
  }
  setenv("DISPLAY", display_.c_str(), 1);

  // Openbox finds its theme through the standard data directories.
  windowManager_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"openbox", "--sm-disable"},
      platform::testing::ChildProcessOptions{.environment = {"XDG_DATA_DIRS=/usr/local/share:/usr/share"}});
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!windowManagerRunning(display_)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("openbox did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (withLogind) startBus();
}

void DesktopSession::startBus() {
  // One fixed address, so that a restarted bus is found where the old one
  // was.
  const auto socket = root_ / "bus";
  std::filesystem::remove(socket);
  bus_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1",
                               "--address=unix:path=" + socket.string()});
  auto address = bus_->readLine(kStartTimeout);
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
  busAddress_ = "unix:path=" + socket.string();
  logind_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ORVANE_FAKE_LOGIND_PATH},
      platform::testing::ChildProcessOptions{.environment = {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_}});
  if (logind_->readLine(kStartTimeout) != std::optional<std::string>("ready")) {
    throw std::runtime_error("the fake logind did not start");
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
  xvfb_.reset();
  std::error_code error;
  std::filesystem::remove_all(root_, error);
}

ChildProcess& DesktopSession::startWindow(const TestWindowOptions& options) {
  std::vector<std::string> argv{ORVANE_TEST_WINDOW_PATH, "--title", options.title, "--color", options.color, "--x",
                                std::to_string(options.x), "--y", std::to_string(options.y), "--width",
                                std::to_string(options.width), "--height", std::to_string(options.height)};
  if (!options.toggleColor.empty()) argv.insert(argv.end(), {"--toggle-color", options.toggleColor});
  if (options.cycleMs > 0) argv.insert(argv.end(), {"--cycle-ms", std::to_string(options.cycleMs)});
  auto window = std::make_unique<ChildProcess>(argv);
  auto mapped = window->waitForLine([](const std::string& line) { return line.rfind("mapped ", 0) == 0; },
                                    kStartTimeout);
  if (!mapped) throw std::runtime_error("the test window did not map");
  unsigned long id = std::stoul(mapped->substr(7));
  auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!managed(display_, id)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test window was not managed");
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
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the test window stayed managed");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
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
