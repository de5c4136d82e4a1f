/*
 * Chooses a pointer shape from the hovered element and shows it through SDL, creating each system
 * cursor once and skipping calls that would change nothing.
 */
#include "native/shell/renderer/pointer_cursor.h"

#include <SDL.h>

#include "ui/interaction.h"
#include "ui/widgets/text_field.h"

namespace orvane::shell {

PointerCursor cursorFor(const ui::Element* hovered) {
  if (!hovered || !ui::isEnabledTarget(*hovered)) return PointerCursor::arrow;
  return hovered->widgetAs<ui::EditableLine>() ? PointerCursor::textBeam : PointerCursor::pointingHand;
}

SdlCursorSetter::~SdlCursorSetter() {
  // Slots for shapes that were not made are null and are skipped.
  for (SDL_Cursor* cursor : cursors_) {
    if (cursor) SDL_FreeCursor(cursor);
  }
}

void SdlCursorSetter::setCursor(PointerCursor cursor) {
  // A reference to the slot, so the cursor created below is kept for later calls. The enum's value
  // is the index, so a new shape needs a larger array.
  SDL_Cursor*& made = cursors_[static_cast<std::size_t>(cursor)];
  if (!made) {
    switch (cursor) {
      case PointerCursor::arrow:
        made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
        break;
      case PointerCursor::pointingHand:
        made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND);
        break;
      case PointerCursor::textBeam:
        made = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM);
        break;
    }
  }
  // A cursor the display could not make leaves the one shown.
  if (!made || made == shown_) return;
  SDL_SetCursor(made);
  shown_ = made;
}

}  // namespace orvane::shell
