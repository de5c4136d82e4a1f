#include "native/host_bridge/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <mutex>

#include "core/errors.h"

namespace orvane::native::x11 {
namespace {

// Properties longer than this are not read (a 256-pixel icon set fits).
constexpr long kMaxPropertyLongs = 4 * 1024 * 1024;

// Xlib's default error handler ends the process; windows vanish while they
// are read, so errors are counted instead, per thread (Xlib reports an
// error on the thread whose request provoked it, inside its XSync).
thread_local int trappedErrors = 0;

int countError(Display*, XErrorEvent*) {
  ++trappedErrors;
  return 0;
}

void initThreadsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    XSetErrorHandler(countError);
  });
}

}  // namespace

X11Connection::X11Connection(const char* displayName) {
  initThreadsOnce();
  display_ = XOpenDisplay(displayName);
  if (display_ == nullptr) throw StateError("The X display could not be opened.");
  root_ = DefaultRootWindow(display_);
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  hasXTest_ = XTestQueryExtension(display_, &event, &error, &major, &minor) == True;
  hasXRes_ = XResQueryExtension(display_, &event, &error) == True;
  hasXRandr_ = XRRQueryExtension(display_, &event, &error) == True;
  hasXShm_ = XShmQueryExtension(display_) == True;
}

X11Connection::~X11Connection() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

Atom X11Connection::atom(const char* name) { return XInternAtom(display_, name, False); }

void X11Connection::beginTrap() { trappedErrors = 0; }

bool X11Connection::endTrap() { return trappedErrors == 0; }

std::optional<std::vector<unsigned long>> X11Connection::cardinals(Window window, const char* property, Atom type) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = 0;
  bool ok = checked([&] {
    status = XGetWindowProperty(display_, window, atom(property), 0, kMaxPropertyLongs, False, type, &actualType,
                                &format, &count, &after, &data);
  });
  std::optional<std::vector<unsigned long>> result;
  if (ok && status == Success && data != nullptr && actualType == type && format == 32 && after == 0) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    result.emplace(values, values + count);
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> X11Connection::utf8(Window window, const char* property) {
  Atom actualType = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  int status = 0;
  Atom utf8String = atom("UTF8_STRING");
  bool ok = checked([&] {
    status = XGetWindowProperty(display_, window, atom(property), 0, 16384, False, utf8String, &actualType, &format,
                                &count, &after, &data);
  });
  std::optional<std::string> result;
  if (ok && status == Success && data != nullptr && actualType == utf8String && format == 8) {
    result.emplace(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return result;
}

std::optional<std::string> X11Connection::text(Window window, const char* property) {
  XTextProperty value{};
  Status status = 0;
  bool ok = checked([&] { status = XGetTextProperty(display_, window, &value, atom(property)); });
  std::optional<std::string> result;
  if (ok && status != 0 && value.value != nullptr && value.format == 8 && value.encoding == XA_STRING) {
    // Latin-1 to UTF-8.
    std::string out;
    for (unsigned long i = 0; i < value.nitems; ++i) {
      unsigned char c = value.value[i];
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
    result = std::move(out);
  }
  if (value.value != nullptr) XFree(value.value);
  return result;
}

void X11Connection::sendRootMessage(Window window, const char* type, long d0, long d1, long d2) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.serial = 0;
  event.xclient.send_event = True;
  event.xclient.message_type = atom(type);
  event.xclient.window = window;
  event.xclient.format = 32;
  event.xclient.data.l[0] = d0;
  event.xclient.data.l[1] = d1;
  event.xclient.data.l[2] = d2;
  synced([&] { XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event); });
}

}  // namespace orvane::native::x11
