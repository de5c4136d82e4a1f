#include "native/host_bridge/x11/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/errors.h"
#include "native/host_bridge/x11/property_replies.h"

namespace orvane::native::x11 {
namespace {

// Properties longer than this are not read (a 256-pixel icon set fits).
constexpr std::uint32_t kMaxPropertyLongs = 4 * 1024 * 1024;
// Window titles and class names are read up to these lengths.
constexpr std::uint32_t kMaxTextLongs = 16384;
constexpr std::uint32_t kMaxLegacyTextLongs = 1000000;
constexpr std::uint32_t kMaxClassHintLongs = 8192;

struct FreeReply {
  void operator()(void* reply) const { std::free(reply); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Waits for one reply; none on an X error (the error is dropped: windows
// may vanish while they are read).
template <typename T, typename Cookie>
Reply<T> takeReply(T* (*read)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
                   unsigned int sequence) {
  xcb_generic_error_t* error = nullptr;
  Cookie cookie{sequence};
  Reply<T> reply(read(c, cookie, &error));
  std::free(error);
  return reply;
}

// The X-Resource extension's QueryClientIds, sent through xcb so that it
// joins the batch of requests it belongs to (libXRes waits for each reply).
xcb_extension_t resourceExtension = {"X-Resource", 0};
constexpr std::uint8_t kQueryClientIds = 4;

struct QueryClientIdsRequest {
  std::uint8_t majorOpcode = 0;
  std::uint8_t minorOpcode = kQueryClientIds;
  std::uint16_t length = 0;
  std::uint32_t specCount = 1;
  std::uint32_t client = 0;
  std::uint32_t mask = kClientIdPidMask;
};
static_assert(sizeof(QueryClientIdsRequest) == 16);

// XTest's FakeInput, sent through xcb too: libXtst looks its display up
// under Xlib's global lock, which a thread opening a display holds until the
// server answers, and while this connection holds the server grabbed that
// answer never comes.
xcb_extension_t testExtension = {"XTEST", 0};
constexpr std::uint8_t kFakeInput = 2;

struct FakeInputRequest {
  std::uint8_t majorOpcode = 0;
  std::uint8_t minorOpcode = kFakeInput;
  std::uint16_t length = 0;
  std::uint8_t type = 0;
  std::uint8_t detail = 0;
  std::uint16_t pad0 = 0;
  // CurrentTime: at once.
  std::uint32_t time = 0;
  // None: the screen the pointer is on.
  std::uint32_t root = 0;
  std::uint32_t pad1[2] = {};
  std::int16_t rootX = 0;
  std::int16_t rootY = 0;
  std::uint8_t pad2[7] = {};
  // The core devices.
  std::uint8_t deviceId = 0;
};
static_assert(sizeof(FakeInputRequest) == 36);

// Sends an extension's request (whose first byte is the extension's opcode,
// followed by its own) through xcb, which fills the opcode and length and
// uses the two parts before the request's. A request with a reply is
// checked, its error coming with the reply; the errors of one without
// reach Xlib's error handler, as those of Xlib's own requests do.
template <typename Request>
unsigned int sendExtensionRequest(xcb_connection_t* c, xcb_extension_t& extension, Request& request, bool replies) {
  iovec parts[4] = {};
  parts[2].iov_base = &request;
  parts[2].iov_len = sizeof request;
  xcb_protocol_request_t protocol{2, &extension, request.minorOpcode, static_cast<std::uint8_t>(!replies)};
  return xcb_send_request(c, replies ? XCB_REQUEST_CHECKED : 0, parts + 2, &protocol);
}

Reply<xcb_get_property_reply_t> takeProperty(xcb_connection_t* c, X11Connection::PropertyRequest request) {
  return takeReply(xcb_get_property_reply, c, request.sequence);
}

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
  xcb_ = XGetXCBConnection(display_);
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

std::optional<X11Connection::PointerPosition> X11Connection::queryPointer(Window window) {
  PointerPosition position;
  Window root = 0;
  Window child = 0;
  Bool sameScreen = False;
  if (!checked([&] {
        sameScreen = XQueryPointer(display_, window, &root, &child, &position.rootX, &position.rootY, &position.x,
                                   &position.y, &position.mask);
      }) ||
      !sameScreen) {
    return std::nullopt;
  }
  return position;
}

void X11Connection::beginTrap() { trappedErrors = 0; }

bool X11Connection::endTrap() { return trappedErrors == 0; }

std::optional<std::vector<unsigned long>> X11Connection::cardinals(Window window, const char* property, Atom type) {
  return takeCardinals(requestCardinals(window, property, type));
}

std::optional<std::string> X11Connection::utf8(Window window, const char* property) {
  return takeUtf8(requestUtf8(window, property));
}

std::optional<std::string> X11Connection::text(Window window, const char* property) {
  return takeText(requestText(window, property));
}

X11Connection::PropertyRequest X11Connection::requestProperty(Window window, const char* property, Atom type,
                                                              std::uint32_t longs) {
  xcb_get_property_cookie_t cookie =
      xcb_get_property(xcb_, 0, static_cast<xcb_window_t>(window), static_cast<xcb_atom_t>(atom(property)),
                       static_cast<xcb_atom_t>(type), 0, longs);
  return PropertyRequest{cookie.sequence, type};
}

X11Connection::PropertyRequest X11Connection::requestCardinals(Window window, const char* property, Atom type) {
  return requestProperty(window, property, type, kMaxPropertyLongs);
}

X11Connection::PropertyRequest X11Connection::requestUtf8(Window window, const char* property) {
  return requestProperty(window, property, atom("UTF8_STRING"), kMaxTextLongs);
}

X11Connection::PropertyRequest X11Connection::requestText(Window window, const char* property) {
  return requestProperty(window, property, AnyPropertyType, kMaxLegacyTextLongs);
}

X11Connection::PropertyRequest X11Connection::requestClassHint(Window window) {
  return requestProperty(window, "WM_CLASS", XA_STRING, kMaxClassHintLongs);
}

std::optional<std::vector<unsigned long>> X11Connection::takeCardinals(PropertyRequest request) {
  auto reply = takeProperty(xcb_, request);
  if (!reply) return std::nullopt;
  return cardinalsOf(*reply, static_cast<xcb_atom_t>(request.type));
}

std::optional<std::string> X11Connection::takeUtf8(PropertyRequest request) {
  auto reply = takeProperty(xcb_, request);
  if (!reply) return std::nullopt;
  return textOfType(*reply, static_cast<xcb_atom_t>(request.type));
}

std::optional<std::string> X11Connection::takeText(PropertyRequest request) {
  auto reply = takeProperty(xcb_, request);
  if (!reply) return std::nullopt;
  return latin1TextOf(*reply);
}

std::optional<std::pair<std::string, std::string>> X11Connection::takeClassHint(PropertyRequest request) {
  auto reply = takeProperty(xcb_, request);
  if (!reply) return std::nullopt;
  return classHintOf(*reply);
}

X11Connection::OwnerRequest X11Connection::requestOwnerProcess(Window window) {
  if (!hasXRes_) return OwnerRequest{};
  QueryClientIdsRequest request;
  request.client = static_cast<std::uint32_t>(window);
  return OwnerRequest{sendExtensionRequest(xcb_, resourceExtension, request, true)};
}

void X11Connection::fakeInput(std::uint8_t type, std::uint8_t detail, int x, int y) {
  FakeInputRequest request;
  request.type = type;
  request.detail = detail;
  request.rootX = static_cast<std::int16_t>(std::clamp(x, INT16_MIN, INT16_MAX));
  request.rootY = static_cast<std::int16_t>(std::clamp(y, INT16_MIN, INT16_MAX));
  sendExtensionRequest(xcb_, testExtension, request, false);
}

std::optional<std::int32_t> X11Connection::takeOwnerProcess(OwnerRequest request) {
  if (request.sequence == 0) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_generic_reply_t> reply(
      static_cast<xcb_generic_reply_t*>(xcb_wait_for_reply(xcb_, request.sequence, &error)));
  std::free(error);
  if (!reply) return std::nullopt;
  return processIdOf(*reply);
}

X11Connection::WindowRequest X11Connection::requestPlacement(Window window) {
  auto id = static_cast<xcb_window_t>(window);
  return WindowRequest{xcb_get_window_attributes(xcb_, id).sequence, xcb_get_geometry(xcb_, id).sequence,
                       xcb_translate_coordinates(xcb_, id, static_cast<xcb_window_t>(root_), 0, 0).sequence};
}

std::optional<X11Connection::WindowPlacement> X11Connection::takePlacement(WindowRequest request) {
  auto attributes = takeReply(xcb_get_window_attributes_reply, xcb_, request.attributes);
  auto geometry = takeReply(xcb_get_geometry_reply, xcb_, request.geometry);
  auto position = takeReply(xcb_translate_coordinates_reply, xcb_, request.position);
  if (!attributes || !geometry || !position) return std::nullopt;
  return WindowPlacement{position->dst_x, position->dst_y, geometry->width, geometry->height,
                         attributes->map_state == XCB_MAP_STATE_VIEWABLE};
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
