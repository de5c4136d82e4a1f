// Which program's window lies under a point of the screen, read from the X
// server's own stacking, mapping and input shapes.
#pragma once

#include "native/host_bridge/x11/x11_connection.h"

namespace orvane::native::x11 {

// Whether the top-level window at (x, y) on the root window is window, or
// one of its own program's: a window of the same X client (an override-
// redirect menu or pop-up has no window manager's frame and no WM_STATE:
// it is the top-level itself) or of the same process as the server knows it
// (X-Resource). What a client says of itself (WM_CLASS, WM_TRANSIENT_FOR,
// _NET_WM_PID) is not asked: any other program can say the same. The
// caller holds the server grabbed, so that nothing is mapped or restacked
// between this reading and what it posts.
bool windowOfProgramAt(X11Connection& connection, int x, int y, unsigned long window);

}  // namespace orvane::native::x11
