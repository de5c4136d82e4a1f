// Application icons from the freedesktop icon theme directories.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "native/host_bridge/imaging/image.h"

namespace orvane::native {

// The data directories that hold "icons" and "pixmaps": $XDG_DATA_HOME,
// then $XDG_DATA_DIRS.
std::vector<std::filesystem::path> defaultIconDataDirs();

// The PNG icon an entry's Icon value names (an absolute path or a theme
// name looked up in hicolor, sizes nearest 64 first, then pixmaps).
std::optional<Image> loadThemeIcon(const std::string& icon, const std::vector<std::filesystem::path>& dataDirs);

}  // namespace orvane::native
