// The pointer's shape over the window: what the control under the pointer
// asks for, and the window's cursor that shows it.
#pragma once

#include <array>

#include "ui/element.h"

struct SDL_Cursor;

namespace orvane::shell {

enum class PointerCursor { arrow, pointingHand, textBeam };

// The cursor for the tap target under the pointer (none: nothing there):
// the pointing hand over an enabled button, link, tile or switch, the text
// beam over an enabled text line, the arrow over anything disabled.
PointerCursor cursorFor(const ui::Element* hovered);

// Shows a cursor over the window; the renderer calls it on every frame.
class CursorSetter {
 public:
  virtual ~CursorSetter() = default;
  virtual void setCursor(PointerCursor cursor) = 0;
};

// SDL's system cursors. Made on first use and freed with this, which must
// go before SDL is shut down.
class SdlCursorSetter final : public CursorSetter {
 public:
  SdlCursorSetter() = default;
  SdlCursorSetter(const SdlCursorSetter&) = delete;
  SdlCursorSetter& operator=(const SdlCursorSetter&) = delete;
  ~SdlCursorSetter() override;

  void setCursor(PointerCursor cursor) override;

 private:
  std::array<SDL_Cursor*, 3> cursors_{};
  SDL_Cursor* shown_ = nullptr;
};

}  // namespace orvane::shell
