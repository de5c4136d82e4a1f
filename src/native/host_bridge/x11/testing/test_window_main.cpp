// A window for the desktop integration tests: a plain coloured X11 window
// that prints every input event it receives on standard output, one line
// each: "mapped <id>", "press <button> <x> <y>", "release <button> <x> <y>",
// "motion <x> <y>", "key-down <keysym> <utf8>", "key-up <keysym> <utf8>",
// "focus-in". It answers a window manager's ping (_NET_WM_PING) in turn
// with its other events, as the toolkits do.
//
// For the latency benchmarks it can also change colour: with
// "--toggle-color RRGGBB" each button press repaints the whole window,
// alternating between --color and that colour; with "--cycle-ms N" it
// repaints itself every N ms with the next colour of a fixed cycle. After
// each such repaint has reached the X server it prints
// "painted RRGGBB <CLOCK_MONOTONIC nanoseconds>".
//
// "--class NAME" sets its WM_CLASS; "--icon RRGGBB" gives it a 16x16
// _NET_WM_ICON of that colour; "--above" asks to be kept above other
// windows. With "--popup X,Y,W,H" a press of the right button opens a menu
// there (an override-redirect window of its own at those root coordinates),
// which prints "popup-mapped" once shown and "popup-press <button> <x> <y>"
// for each press it receives.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <sys/select.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string utf8(unsigned long cp) {
  std::string out;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return out;
}

std::string textOf(KeySym keysym) {
  if ((keysym >= 0x20 && keysym <= 0x7e) || (keysym >= 0xa0 && keysym <= 0xff)) return utf8(keysym);
  if ((keysym & 0xff000000) == 0x01000000) return utf8(keysym & 0x00ffffff);
  return "-";
}

const char* argument(int argc, char** argv, const char* name, const char* fallback) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  }
  return fallback;
}

// Consecutive colours differ by 0xc0 in at least one channel, so that a
// video encoder's rounding never makes one look like the next.
constexpr unsigned long kCycle[] = {0xe02020, 0x20e020, 0x2020e0, 0xe0e020, 0x20e0e0, 0xe020e0};

long long monotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// Fills the window with the colour (as its background, so that exposures
// keep it) and reports once the server has done it.
void paint(Display* display, Window window, unsigned long color) {
  XSetWindowBackground(display, window, color);
  XClearWindow(display, window);
  XSync(display, False);
  std::printf("painted %06lx %lld\n", color, monotonicNs());
}

// Waits for the display's connection to have input, at most until the
// deadline; false when the deadline passed.
bool waitForInput(Display* display, long long deadlineNs) {
  const long long left = deadlineNs - monotonicNs();
  if (left <= 0) return false;
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(ConnectionNumber(display), &readable);
  timeval timeout{static_cast<time_t>(left / 1'000'000'000LL), static_cast<suseconds_t>(left % 1'000'000'000LL / 1000)};
  return select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &timeout) > 0;
}

// Asks the window manager to keep the window above others, as a window
// mapped with the state does.
void keepAbove(Display* display, Window window) {
  Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&above), 1);
}

// An override-redirect window at the root coordinates "X,Y,W,H", not yet
// mapped; None when the text is not such.
Window createPopup(Display* display, const char* geometry, unsigned long color) {
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  if (std::sscanf(geometry, "%d,%d,%u,%u", &x, &y, &width, &height) != 4 || width == 0 || height == 0) return None;
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = color;
  attributes.event_mask = ButtonPressMask | StructureNotifyMask;
  return XCreateWindow(display, DefaultRootWindow(display), x, y, width, height, 0, CopyFromParent, InputOutput,
                       CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const char* title = argument(argc, argv, "--title", "Orvane Test");
  const char* windowClass = argument(argc, argv, "--class", "OrvaneTestWindow");
  unsigned long color = std::strtoul(argument(argc, argv, "--color", "3366cc"), nullptr, 16);
  int x = std::atoi(argument(argc, argv, "--x", "100"));
  int y = std::atoi(argument(argc, argv, "--y", "100"));
  int width = std::atoi(argument(argc, argv, "--width", "400"));
  int height = std::atoi(argument(argc, argv, "--height", "300"));
  const char* toggleText = argument(argc, argv, "--toggle-color", nullptr);
  const unsigned long toggleColor = toggleText != nullptr ? std::strtoul(toggleText, nullptr, 16) : color;
  const long long cycleNs = std::atoll(argument(argc, argv, "--cycle-ms", "0")) * 1'000'000LL;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return 1;
  Window root = DefaultRootWindow(display);
  Window window = XCreateSimpleWindow(display, root, x, y, static_cast<unsigned>(width),
                                      static_cast<unsigned>(height), 0, 0, color);
  XClassHint hint;
  std::string instance = windowClass;
  hint.res_name = instance.data();
  hint.res_class = const_cast<char*>(windowClass);
  XSetClassHint(display, window, &hint);
  if (const char* iconText = argument(argc, argv, "--icon", nullptr)) {
    // Width, height, then opaque ARGB pixels; format 32 properties are longs.
    std::vector<unsigned long> icon{16, 16};
    icon.resize(2 + 16 * 16, 0xff000000UL | std::strtoul(iconText, nullptr, 16));
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), static_cast<int>(icon.size()));
  }
  XStoreName(display, window, title);
  XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False),
                  XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title), static_cast<int>(std::strlen(title)));
  XSizeHints* size = XAllocSizeHints();
  size->flags = USPosition | USSize;
  size->x = x;
  size->y = y;
  size->width = width;
  size->height = height;
  XSetWMNormalHints(display, window, size);
  XFree(size);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(display, "_NET_WM_PING", False);
  XSetWMProtocols(display, window, &ping, 1);
  if (std::find_if(argv + 1, argv + argc, [](const char* a) { return std::strcmp(a, "--above") == 0; }) !=
      argv + argc) {
    keepAbove(display, window);
  }
  const char* popupGeometry = argument(argc, argv, "--popup", nullptr);
  const Window popup = popupGeometry != nullptr ? createPopup(display, popupGeometry, 0xf0f0f0) : None;
  XSelectInput(display, window,
               ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                   FocusChangeMask | StructureNotifyMask | ExposureMask);
  XMapWindow(display, window);
  unsigned long shown = color;
  std::size_t cycled = 0;
  long long nextCycleNs = monotonicNs() + cycleNs;
  for (;;) {
    if (cycleNs > 0 && XPending(display) == 0 && !waitForInput(display, nextCycleNs)) {
      shown = kCycle[cycled++ % std::size(kCycle)];
      paint(display, window, shown);
      // A late tick does not make the next ones come faster.
      nextCycleNs = std::max(nextCycleNs + cycleNs, monotonicNs());
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (popup != None && event.xany.window == popup) {
      if (event.type == MapNotify) std::printf("popup-mapped\n");
      if (event.type == ButtonPress) {
        std::printf("popup-press %u %d %d\n", event.xbutton.button, event.xbutton.x, event.xbutton.y);
      }
      continue;
    }
    switch (event.type) {
      case MapNotify:
        std::printf("mapped %lu\n", window);
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&event.xmapping);
        break;
      case ButtonPress:
      case ButtonRelease:
        std::printf("%s %u %d %d\n", event.type == ButtonPress ? "press" : "release", event.xbutton.button,
                    event.xbutton.x, event.xbutton.y);
        if (popup != None && event.type == ButtonPress && event.xbutton.button == Button3) XMapRaised(display, popup);
        if (toggleText != nullptr && event.type == ButtonPress) {
          shown = shown == color ? toggleColor : color;
          paint(display, window, shown);
        }
        break;
      case MotionNotify:
        std::printf("motion %d %d\n", event.xmotion.x, event.xmotion.y);
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym keysym = XLookupKeysym(&event.xkey, (event.xkey.state & ShiftMask) ? 1 : 0);
        if (keysym == NoSymbol) keysym = XLookupKeysym(&event.xkey, 0);
        std::printf("%s %lx %s\n", event.type == KeyPress ? "key-down" : "key-up", keysym, textOf(keysym).c_str());
        break;
      }
      case FocusIn:
        std::printf("focus-in\n");
        break;
      case ClientMessage:
        // The answer goes back to the root window, as the protocol has it.
        if (event.xclient.message_type == protocols && static_cast<Atom>(event.xclient.data.l[0]) == ping &&
            event.xclient.window == window) {
          event.xclient.window = root;
          XSendEvent(display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &event);
          XFlush(display);
        }
        break;
      default:
        break;
    }
  }
}
