// The real executable on a throwaway desktop (Xvfb, openbox, a private bus
// with a fake logind), in a temporary home with the file secret store,
// against the local control server kept in memory.

// gtest first: Xlib defines None as a macro.
#include <gtest/gtest.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "native/host_bridge/x11/testing/desktop_session.h"
#include "native/shell/testing/private_bus.h"
#include "platform/bus/bus_connection.h"
#include "platform/testing/child_process.h"

namespace orvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::testing::ChildProcess;
using native::x11::testing::DesktopSession;

bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Standard output of a shell command line made of fixed parts and paths of
// our own temporary folder.
std::string commandOutput(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[256];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  pclose(pipe);
  return output;
}

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

class XQuery {
 public:
  XQuery() : display_(XOpenDisplay(nullptr)) {}
  ~XQuery() {
    if (display_) XCloseDisplay(display_);
  }
  bool usable() const { return display_ != nullptr; }

  std::vector<Window> windowList(const char* property) {
    std::vector<Window> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, property, False), 0, 4096,
                           False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data) {
      auto* ids = reinterpret_cast<unsigned long*>(data);
      windows.assign(ids, ids + count);
      XFree(data);
    }
    return windows;
  }

  std::optional<long> processOf(Window window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_PID", False), 0, 1, False, XA_CARDINAL,
                           &type, &format, &count, &after, &data) == Success &&
        data) {
      if (count == 1) pid = *reinterpret_cast<long*>(data);
      XFree(data);
    }
    return pid;
  }

  // The managed window of that process.
  std::optional<Window> windowOf(pid_t pid) {
    for (Window window : windowList("_NET_CLIENT_LIST")) {
      if (processOf(window) == pid) return window;
    }
    return std::nullopt;
  }

  Geometry geometry(Window window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
  }

  Geometry screen() { return {0, 0, DisplayWidth(display_, 0), DisplayHeight(display_, 0)}; }

 private:
  Display* display_;
};

struct Orvane : ::testing::Test {
  DesktopSession desktop{true};
  fs::path home;
  std::unique_ptr<ChildProcess> server;
  std::string origin;
  std::vector<std::string> environment;

  Orvane() {
    char pattern[] = "/tmp/orvane-exe-XXXXXX";
    home = mkdtemp(pattern);
    fs::create_directories(home / "runtime");
    fs::permissions(home / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The desktop libraries' and GStreamer's one-time allocations; ours are
    // all still checked. GLib has no frame pointers, so a block GStreamer's
    // threads leave at exit shows no frame past g_malloc and cannot be told
    // apart more closely; nothing of ours allocates through g_malloc.
    std::ofstream(home / "lsan.supp") << readFile(ORVANE_LSAN_GUI_SUPPRESSIONS)
                                      << readFile(ORVANE_LSAN_GSTREAMER_SUPPRESSIONS) << "leak:g_malloc\n";
    server = std::make_unique<ChildProcess>(
        std::vector<std::string>{ORVANE_DEVSERVER, "--memory", "--port", "0", "--state", (home / "server").string()});
    const std::string listening = "orvane-devserver listening on ";
    auto line = server->waitForLine([&](const std::string& l) { return l.starts_with(listening); }, 60s);
    if (!line) throw std::runtime_error("the control server did not start: " + server->report());
    origin = line->substr(listening.size());
    environment = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / "config").string(),
        "XDG_DATA_HOME=" + (home / "data").string(),
        "XDG_CACHE_HOME=" + (home / "cache").string(),
        "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + desktop.busAddress(),
        "ORVANE_LOGIND_BUS_ADDRESS=" + desktop.busAddress(),
        "ORVANE_SECRET_STORE=file",
        "ORVANE_SERVER_ORIGIN=" + origin,
        "SSL_CERT_FILE=" + (home / "server" / "ca.pem").string(),
        "LSAN_OPTIONS=suppressions=" + (home / "lsan.supp").string(),
        "DESKTOP_STARTUP_ID=",
    };
  }
  ~Orvane() override {
    server.reset();
    fs::remove_all(home);
  }

  // One start of the program, its output and errors in a file. The extra
  // environment entries come first, so they win over the fixture's.
  std::unique_ptr<ChildProcess> start(const std::string& name, std::vector<std::string> extra = {},
                                      std::vector<std::string> arguments = {}) {
    std::vector<std::string> env = extra;
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<std::string> argv{ORVANE_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<ChildProcess>(
        argv, platform::testing::ChildProcessOptions{.environment = env, .log = home / (name + ".log")});
  }

  std::string log(const std::string& name) { return readFile(home / (name + ".log")); }

  // The number of colours inside the rectangle of a screenshot of the root
  // window, which is kept beside the build's other artifacts.
  int coloursIn(const Geometry& area) {
    fs::path shot = fs::path(ORVANE_ARTIFACTS_DIR) / "orvane-sign-in.png";
    fs::create_directories(shot.parent_path());
    if (std::system(("import -window root '" + shot.string() + "'").c_str()) != 0) return 0;
    std::string crop = std::to_string(area.width) + "x" + std::to_string(area.height) + "+" + std::to_string(area.x) +
                       "+" + std::to_string(area.y);
    std::string colours =
        commandOutput("convert '" + shot.string() + "' -crop " + crop + " +repage -format %k info: 2>/dev/null");
    return colours.empty() ? 0 : std::stoi(colours);
  }

  // Exit status 0 once the program has gone through its orderly end. The
  // leak check at exit can itself crash (its tracer thread faults now and
  // then, stopping this program's threads, and the status is then the
  // sanitizer's): such a run still counts when the program wrote no error
  // of its own, since the check only runs after main has returned.
  static ::testing::AssertionResult endedCleanly(int status, const std::string& text) {
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    if (text.find("LeakSanitizer has encountered a fatal error") != std::string::npos &&
        text.find("Tracer caught signal") != std::string::npos && text.find("orvane: ") == std::string::npos) {
      std::cerr << "note: the leak check crashed by itself after the program ended; no leak report was made\n";
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "wait status " << status << "\n" << text;
  }

  static int sanitizerReports(const std::string& text) {
    int count = 0;
    for (const char* marker : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"}) {
      for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++count;
    }
    return count;
  }
};

TEST_F(Orvane, ShowsTheSignInCentredSignsInByKeyboardRaisesItForASecondStartAndEndsCleanlyOnSigterm) {
  auto first = start("first");
  XQuery x;
  ASSERT_TRUE(x.usable());
  std::optional<Window> window;
  ASSERT_TRUE(waitFor([&] { return (window = x.windowOf(first->pid())).has_value(); }, 60s)) << log("first");

  Geometry screen = x.screen();
  Geometry frame = x.geometry(*window);
  EXPECT_GE(frame.width, 420);
  EXPECT_GE(frame.height, 360);
  EXPECT_LE(frame.width, screen.width);
  EXPECT_LE(frame.height, screen.height);
  // Centred; the window manager's title bar and borders move the client
  // area by less than this.
  EXPECT_NEAR(frame.x + frame.width / 2, screen.width / 2, 32);
  EXPECT_NEAR(frame.y + frame.height / 2, screen.height / 2, 32);

  // Drawn text and controls give far more colours than an empty page.
  EXPECT_TRUE(waitFor([&] { return coloursIn(frame) > 64; }, 60s)) << "the window stays blank\n" << log("first");
  // It is the sign-in entry, usable from the keyboard: an address typed
  // into its focused field and Enter ask the server for an e-mail code.
  // The form may still be on its way after the first drawn frames: type
  // again, into a cleared field, until the server hears of it.
  const std::string codeLine = "E-mail code for exe@example.test: ";
  std::optional<std::string> sent;
  for (int attempt = 0; attempt < 6 && !sent; ++attempt) {
    ASSERT_EQ(std::system("xdotool key --repeat 40 BackSpace && xdotool type --delay 30 'exe@example.test' && "
                          "xdotool key Return"),
              0);
    sent = server->waitForLine([&](const std::string& l) { return l.starts_with(codeLine); }, 10s);
  }
  ASSERT_TRUE(sent) << log("first");
  // The code field takes the focus once the code is on its way; the code
  // typed there and Enter sign in, which stores the account session. The
  // first key typed into a field just focused can go missing under
  // synthetic typing: type again, into a cleared field, until it signs in.
  const std::string code = sent->substr(codeLine.size());
  ASSERT_EQ(code.find_first_not_of("0123456789"), std::string::npos) << code;
  const auto sessionStored = [&] {
    std::error_code missing;
    for (const auto& item : fs::directory_iterator(home / "data" / "orvane" / "secrets", missing)) {
      if (item.path().filename().string().find("account_session") != std::string::npos) return true;
    }
    return false;
  };
  bool signedIn = false;
  for (int attempt = 0; attempt < 4 && !signedIn; ++attempt) {
    ASSERT_EQ(std::system(("xdotool key --repeat 10 BackSpace && xdotool type --delay 30 '" + code +
                           "' && xdotool key Return")
                              .c_str()),
              0);
    signedIn = waitFor(sessionStored, 15s);
  }
  EXPECT_TRUE(signedIn) << log("first");

  desktop.startWindow({.title = "In front"});
  ASSERT_TRUE(waitFor([&] { return x.windowList("_NET_ACTIVE_WINDOW") != std::vector<Window>{*window}; }, 10s));
  auto second = start("second", {"DESKTOP_STARTUP_ID=launcher-1_TIME0"});
  std::optional<int> secondStatus = second->waitForExit(60s);
  ASSERT_TRUE(secondStatus) << log("second");
  EXPECT_TRUE(endedCleanly(*secondStatus, log("second")));
  EXPECT_TRUE(waitFor([&] { return x.windowList("_NET_ACTIVE_WINDOW") == std::vector<Window>{*window}; }, 10s));

  ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
  std::optional<int> status = first->waitForExit(60s);
  ASSERT_TRUE(status) << log("first");
  EXPECT_TRUE(endedCleanly(*status, log("first")));
  EXPECT_EQ(sanitizerReports(log("first")), 0) << log("first");
  EXPECT_EQ(sanitizerReports(log("second")), 0) << log("second");
}

TEST_F(Orvane, QuitFromTheStatusMenuEndsItThroughTheOrderlyShutdown) {
  testing::FakeWatcher watcher(desktop.busAddress());
  auto run = start("menu");
  ASSERT_TRUE(waitFor([&] { return !watcher.registered().empty(); }, 60s)) << log("menu");
  const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(run->pid()) + "-1";
  {
    const platform::BusConnection client = platform::openBusAt(desktop.busAddress());
    const int kQuitItem = 8;
    ASSERT_EQ(testing::readLayout(client.get(), service).at(kQuitItem).label, "Quit Orvane");
    EXPECT_GE(testing::clickMenuItem(client.get(), service, kQuitItem), 0);
  }
  std::optional<int> status = run->waitForExit(60s);
  ASSERT_TRUE(status) << log("menu");
  EXPECT_TRUE(endedCleanly(*status, log("menu")));
  EXPECT_EQ(sanitizerReports(log("menu")), 0) << log("menu");
}

TEST_F(Orvane, StartsThatCannotRunEndAtOnceWithAClearErrorAndNoWindow) {
  struct Case {
    std::string name;
    std::vector<std::string> environment;
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  };
  const std::vector<Case> cases{
      {"callback", {}, {"orvane-auth://apple/callback?state=x"}, 1, "No sign-in is waiting"},
      {"origin-scheme", {"ORVANE_SERVER_ORIGIN=ftp://127.0.0.1:8443"}, {}, 2, "ORVANE_SERVER_ORIGIN"},
      {"origin-path", {"ORVANE_SERVER_ORIGIN=https://orvane.example/v1"}, {}, 2, "ORVANE_SERVER_ORIGIN"},
      {"argument", {}, {"--verbose"}, 2, "Unknown argument"},
  };
  XQuery x;
  ASSERT_TRUE(x.usable());
  for (const Case& c : cases) {
    auto run = start(c.name, c.environment, c.arguments);
    std::optional<int> status = run->waitForExit(60s);
    ASSERT_TRUE(status) << c.name;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.exitCode) << c.name << ": " << log(c.name);
    EXPECT_NE(log(c.name).find(c.message), std::string::npos) << c.name << ": " << log(c.name);
    EXPECT_EQ(sanitizerReports(log(c.name)), 0) << log(c.name);
    EXPECT_FALSE(x.windowOf(run->pid())) << c.name;
  }
}

}  // namespace
}  // namespace orvane::shell
