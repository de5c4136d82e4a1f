// Every kind of widget the screens use, once in the light and once in the
// dark theme, side by side.
#pragma once

#include <string>

#include "ui/widget.h"

namespace orvane::gallery {

// The text the gallery's QR code encodes (the screenshot test decodes it).
inline constexpr const char* kQrText = "https://orvane.example/gallery/qr-check";

// The key of the light pane's button that opens a dialog (dismissible by a
// tap outside it).
inline constexpr const char* kShowDialogKey = "gallery-show-dialog";

// imagePath: a PNG for the image widget.
ui::WidgetPtr galleryPage(std::string imagePath);

}  // namespace orvane::gallery
