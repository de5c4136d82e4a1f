// Where the renderer draws each icon from: its code point in the Material
// Design icon font.
#pragma once

#include "ui/widgets/icon.h"

namespace orvane::shell {

char32_t iconCodePoint(ui::IconKind kind);

}  // namespace orvane::shell
