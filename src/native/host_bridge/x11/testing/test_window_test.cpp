// The test window's colour-changing modes, which the latency benchmarks
// time: what it says it painted must be on the screen, at the time it says.
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <set>

#include "native/host_bridge/x11/testing/desktop_session.h"

namespace orvane::native::x11::testing {
namespace {

constexpr auto kWait = std::chrono::seconds(10);

// The clock the test window stamps its lines with, so times from both processes can be compared.
long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

struct Painted {
  unsigned long color;
  long long atNs;
};

// The next "painted" line; other lines are skipped.
Painted nextPainted(ChildProcess& window) {
  static const std::regex kLine("painted ([0-9a-f]{6}) ([0-9]+)");
  std::smatch match;
  auto line = window.waitForLine(
      [&](const std::string& text) { return std::regex_match(text, match, kLine); }, kWait);
  if (!line) throw std::runtime_error("no painted line");
  // The match holds iterators into the string it was made from, so it is made again on the line
  // held here before the groups are read.
  std::regex_match(*line, match, kLine);
  return {std::stoul(match[1].str(), nullptr, 16), std::stoll(match[2].str())};
}

// Looks at the display and clicks on it through a separate connection, so it sees what the server
// shows and not what the window claims.
class Screen {
 public:
  explicit Screen(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open the test display");
  }
  ~Screen() { XCloseDisplay(display_); }

  // The window's centre in root coordinates.
  std::pair<int, int> centre(unsigned long window) {
    XWindowAttributes attributes{};
    XGetWindowAttributes(display_, window, &attributes);
    int x = 0;
    int y = 0;
    Window child = 0;
    // A window manager may put the window inside a frame, which makes its own x and y relative to
    // that frame; the server translates the centre to root coordinates instead.
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), attributes.width / 2, attributes.height / 2,
                          &x, &y, &child);
    return {x, y};
  }

  unsigned long pixelAt(int x, int y) {
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, 1, 1, AllPlanes, ZPixmap);
    // Cannot equal a real result, which is masked to 24 bits below.
    if (image == nullptr) return 0xffffffff;
    const unsigned long pixel = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return pixel;
  }

  void click(int x, int y) {
    // The pointer moves first, because a faked button event lands wherever the pointer is.
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    // Ensures the server has processed the click, not that the window has reacted; callers wait
    // for its output.
    XSync(display_, False);
  }

 private:
  Display* display_;
};

TEST(TestWindowTest, EachPressRepaintsTheWindowInTheOtherColour) {
  DesktopSession session(false);
  ChildProcess& window = session.startWindow({.color = "3366cc", .toggleColor = "cc6633"});
  Screen screen(session.display());
  // The session has started just this window, so the last client is the one under test.
  const auto [x, y] = screen.centre(session.rootWindowList("_NET_CLIENT_LIST").back());
  EXPECT_EQ(screen.pixelAt(x, y), 0x3366ccu);
  // Three presses show the change to the toggle colour, back to the first and away again.
  for (unsigned long expected : {0xcc6633ul, 0x3366ccul, 0xcc6633ul}) {
    const long long before = monotonicNs();
    screen.click(x, y);
    // The event line still comes first.
    ASSERT_TRUE(window.waitForLine([](const std::string& line) { return line.rfind("press 1 ", 0) == 0; }, kWait));
    const Painted painted = nextPainted(window);
    EXPECT_EQ(painted.color, expected);
    EXPECT_GE(painted.atNs, before);
    EXPECT_LE(painted.atNs, monotonicNs());
    // Needs no wait: the window syncs with the server before it prints the line.
    EXPECT_EQ(screen.pixelAt(x, y), expected);
  }
}

TEST(TestWindowTest, CyclesThroughClearlyDistinctColours) {
  DesktopSession session(false);
  ChildProcess& window = session.startWindow({.color = "3366cc", .cycleMs = 20});
  std::vector<Painted> painted;
  // Twelve repaints go twice round the window's six colours, so the step from the last colour back
  // to the first is compared too.
  for (int i = 0; i < 12; ++i) painted.push_back(nextPainted(window));
  auto channelGap = [](unsigned long a, unsigned long b) {
    int gap = 0;
    for (int shift : {0, 8, 16}) {
      // The widest difference in one channel counts: e02020 to 20e020 gives 192 in red and in
      // green and 0 in blue, so 192, well over the 96 asked for.
      gap = std::max(gap, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    }
    return gap;
  };
  std::set<unsigned long> colours;
  for (std::size_t i = 1; i < painted.size(); ++i) {
    EXPECT_GE(channelGap(painted[i - 1].color, painted[i].color), 96) << i;
    EXPECT_GT(painted[i].atNs, painted[i - 1].atNs) << i;
    colours.insert(painted[i].color);
  }
  // A cycle, not two colours taking turns.
  EXPECT_GE(colours.size(), 3u);
  EXPECT_LE(painted.back().atNs, monotonicNs());
}

}  // namespace
}  // namespace orvane::native::x11::testing
