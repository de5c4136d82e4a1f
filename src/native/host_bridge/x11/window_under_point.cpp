#include "native/host_bridge/x11/window_under_point.h"

#include <X11/Xlib-xcb.h>

#include <optional>

namespace orvane::native::x11 {
namespace {

// How far below a top-level window its client window may be: window
// managers put it one or two levels into their frame.
constexpr int kFrameDepth = 4;

// The child of parent that holds the root point, as the server finds it
// (mapped, and within its bounding and input shapes); none when there is
// no such child or parent has gone.
std::optional<Window> childAt(X11Connection& connection, Window parent, int x, int y) {
  Window child = None;
  int localX = 0;
  int localY = 0;
  Bool sameScreen = False;
  if (!connection.checked([&] {
        sameScreen = XTranslateCoordinates(connection.display(), connection.root(), parent, x, y, &localX, &localY,
                                           &child);
      }) ||
      !sameScreen || child == None) {
    return std::nullopt;
  }
  return child;
}

bool isClientWindow(X11Connection& connection, Window window) {
  return connection.cardinals(window, "WM_STATE", connection.atom("WM_STATE")).has_value();
}

// The window under the point that stands for a program: the client window
// (the one with WM_STATE) inside a window manager's frame, else the
// top-level itself.
std::optional<Window> programWindowAt(X11Connection& connection, int x, int y) {
  auto top = childAt(connection, connection.root(), x, y);
  if (!top) return std::nullopt;
  Window candidate = *top;
  for (int depth = 0; depth < kFrameDepth; ++depth) {
    if (isClientWindow(connection, candidate)) return candidate;
    auto child = childAt(connection, candidate, x, y);
    if (!child) break;
    candidate = *child;
  }
  return top;
}

// The bits of a resource id that name the X client that created it.
bool sameClient(X11Connection& connection, Window a, Window b) {
  const std::uint32_t mask = xcb_get_setup(XGetXCBConnection(connection.display()))->resource_id_mask;
  return (a & ~static_cast<Window>(mask)) == (b & ~static_cast<Window>(mask));
}

bool sameProcess(X11Connection& connection, Window a, Window b) {
  auto first = connection.requestOwnerProcess(a);
  auto second = connection.requestOwnerProcess(b);
  auto processA = connection.takeOwnerProcess(first);
  auto processB = connection.takeOwnerProcess(second);
  return processA && processB && *processA == *processB;
}

}  // namespace

bool windowOfProgramAt(X11Connection& connection, int x, int y, unsigned long window) {
  auto found = programWindowAt(connection, x, y);
  if (!found) return false;
  return *found == window || sameClient(connection, *found, window) || sameProcess(connection, *found, window);
}

}  // namespace orvane::native::x11
