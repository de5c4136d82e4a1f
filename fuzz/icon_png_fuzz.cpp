// A PNG file a desktop entry's Icon names, as the application icons are
// read.
#include "native/host_bridge/applications/icon_theme.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using orvane::fuzz::require;
  const auto path = orvane::fuzz::writeScratchFile("icon.png", data, size);
  const auto image = orvane::native::loadThemeIcon(path.string(), {});
  if (!image) return 0;
  require(image->width > 0 && image->height > 0 && image->width <= 16384 && image->height <= 16384);
  require(image->rgba.size() == static_cast<std::size_t>(image->width) * image->height * 4);
  return 0;
}
