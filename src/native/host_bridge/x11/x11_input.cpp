// Input posting of the X11 desktop layer, through XTest.
#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cmath>

#include "core/text.h"
#include "native/host_bridge/input/key_map.h"
#include "native/host_bridge/x11/x11_connection.h"
#include "native/host_bridge/x11/x11_desktop.h"

namespace orvane::native::x11 {
namespace {

// Pixels of wheel movement per click of the X wheel buttons.
constexpr int kPixelsPerWheelStep = 40;

unsigned int xButton(int button) { return button == 1 ? 3 : button == 2 ? 2 : 1; }

std::uint32_t keysymForCodePoint(char32_t cp) {
  if (cp == '\n' || cp == '\r') return XK_Return;
  if (cp == '\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return static_cast<std::uint32_t>(cp);
  return 0x01000000u | static_cast<std::uint32_t>(cp);
}

int wheelSteps(std::int32_t pixels) {
  if (pixels == 0) return 0;
  int steps = static_cast<int>(std::lround(std::fabs(static_cast<double>(pixels)) / kPixelsPerWheelStep));
  return std::max(1, steps);
}

}  // namespace

unsigned int X11Desktop::keycodeFor(std::uint32_t keysym, bool remember) {
  Display* d = connection_->display();
  KeyCode code = XKeysymToKeycode(d, keysym);
  if (code != 0 && XkbKeycodeToKeysym(d, code, 0, 0) == keysym) return code;
  if (auto it = borrowedKeycodes_.find(keysym); it != borrowedKeycodes_.end()) return it->second;
  if (spareKeycodes_.empty()) return code;
  // A spare code still held down keeps its keysym until it is released:
  // mapping it anew would turn the held key into another one.
  unsigned int spare = 0;
  for (std::size_t tried = 0; tried < spareKeycodes_.size() && spare == 0; ++tried) {
    unsigned int candidate = spareKeycodes_[nextSpare_++ % spareKeycodes_.size()];
    if (!heldKeycodes_.contains(candidate)) spare = candidate;
  }
  if (spare == 0) return 0;
  KeySym syms[2] = {keysym, keysym};
  connection_->synced([&] { XChangeKeyboardMapping(d, static_cast<int>(spare), 2, syms, 1); });
  for (auto it = borrowedKeycodes_.begin(); it != borrowedKeycodes_.end();) {
    it = it->second == spare ? borrowedKeycodes_.erase(it) : std::next(it);
  }
  if (remember) borrowedKeycodes_[keysym] = spare;
  return spare;
}

bool X11Desktop::postMouse(const MouseEvent& event) {
  Display* d = connection_->display();
  int x = static_cast<int>(std::lround(event.location.x));
  int y = static_cast<int>(std::lround(event.location.y));
  bool press = event.type == MouseEventType::leftDown || event.type == MouseEventType::rightDown ||
               event.type == MouseEventType::otherDown;
  bool release = event.type == MouseEventType::leftUp || event.type == MouseEventType::rightUp ||
                 event.type == MouseEventType::otherUp;
  if (!press && !release) {
    // The server refuses no motion to a point of the screen, so there is no
    // answer to wait for: the move is handed over as soon as it is written.
    // Whatever this connection sends later (a release of held input too)
    // still reaches the server after it.
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
    return true;
  }
  return connection_->synced([&] {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, xButton(event.button), press ? True : False, CurrentTime);
  });
}

bool X11Desktop::postScroll(const ScrollEvent& event) {
  Display* d = connection_->display();
  int x = static_cast<int>(std::lround(event.location.x));
  int y = static_cast<int>(std::lround(event.location.y));
  // Positive deltas scroll the content up (wheel up) and to the left.
  unsigned int vertical = event.wheelY > 0 ? 4 : 5;
  unsigned int horizontal = event.wheelX > 0 ? 6 : 7;
  return connection_->synced([&] {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    for (int i = 0; i < wheelSteps(event.wheelY); ++i) {
      XTestFakeButtonEvent(d, vertical, True, CurrentTime);
      XTestFakeButtonEvent(d, vertical, False, CurrentTime);
    }
    for (int i = 0; i < wheelSteps(event.wheelX); ++i) {
      XTestFakeButtonEvent(d, horizontal, True, CurrentTime);
      XTestFakeButtonEvent(d, horizontal, False, CurrentTime);
    }
  });
}

bool X11Desktop::postKey(const KeyEvent& event) {
  Display* d = connection_->display();
  unsigned int code = keycodeFor(event.keysym, true);
  if (code == 0) return false;
  std::vector<unsigned int> modifiers;
  for (std::uint32_t keysym : event.modifiers) {
    if (unsigned int m = keycodeFor(keysym, true)) modifiers.push_back(m);
  }
  bool ok = connection_->synced([&] {
    if (event.down) {
      for (unsigned int m : modifiers) XTestFakeKeyEvent(d, m, True, CurrentTime);
      XTestFakeKeyEvent(d, code, True, CurrentTime);
    } else {
      XTestFakeKeyEvent(d, code, False, CurrentTime);
      for (unsigned int m : modifiers) XTestFakeKeyEvent(d, m, False, CurrentTime);
    }
  });
  for (unsigned int held : modifiers) {
    if (event.down) {
      heldKeycodes_.insert(held);
    } else {
      heldKeycodes_.erase(held);
    }
  }
  if (event.down) {
    heldKeycodes_.insert(code);
  } else {
    heldKeycodes_.erase(code);
  }
  return ok;
}

bool X11Desktop::postText(const TextEvent& event) {
  Display* d = connection_->display();
  std::string_view text = event.text;
  bool ok = true;
  while (!text.empty() && ok) {
    auto cp = decodeUtf8(text);
    if (cp.length == 0) return false;
    text.remove_prefix(cp.length);
    if (cp.value < 0x20 && cp.value != '\n' && cp.value != '\r' && cp.value != '\t') continue;
    std::uint32_t keysym = keysymForCodePoint(cp.value);
    // Borrowed for this one character: the keyboard map may hold the
    // keysym only on a shifted level.
    unsigned int code = keycodeFor(keysym, false);
    if (code == 0) return false;
    ok = connection_->synced([&] {
      XTestFakeKeyEvent(d, code, True, CurrentTime);
      XTestFakeKeyEvent(d, code, False, CurrentTime);
    });
  }
  return ok;
}

bool X11Desktop::post(const InputEvent& event) {
  std::lock_guard lock(mutex_);
  if (!connection_->hasXTest()) return false;
  return std::visit(
      [this](const auto& e) -> bool {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, MouseEvent>) {
          return postMouse(e);
        } else if constexpr (std::is_same_v<T, ScrollEvent>) {
          return postScroll(e);
        } else if constexpr (std::is_same_v<T, KeyEvent>) {
          return postKey(e);
        } else {
          return postText(e);
        }
      },
      event);
}

}  // namespace orvane::native::x11
