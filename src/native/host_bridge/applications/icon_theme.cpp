/*
 * Finds the PNG for an icon value by trying candidate paths in a fixed order and returning the
 * first that decodes. An unreadable candidate only moves the search on, so a damaged icon ends in
 * another size or in none.
 */
#include "native/host_bridge/applications/icon_theme.h"

#include <fstream>

#include "platform/xdg_directories.h"

namespace orvane::native {
namespace {

constexpr std::uintmax_t kMaxIconFileBytes = 4 * 1024 * 1024;

std::optional<Image> readPng(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  auto size = std::filesystem::file_size(path, error);
  // Checked before the read, so a huge file is never loaded into memory.
  if (error || size == 0 || size > kMaxIconFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  try {
    return decodePng(data);
  } catch (const PngFormatException&) {
    // A broken or oversized icon is no icon: the next candidate is tried.
    return std::nullopt;
  }
}

}  // namespace

std::vector<std::filesystem::path> defaultIconDataDirs() { return platform::XdgDirectories().dataSearchPath(); }

std::optional<Image> loadThemeIcon(const std::string& icon, const std::vector<std::filesystem::path>& dataDirs) {
  if (icon.empty() || icon.find('\0') != std::string::npos) return std::nullopt;
  // An absolute path is the sole candidate; if it fails, no theme lookup follows.
  if (icon[0] == '/') return readPng(icon);
  // A theme name is a plain file name.
  if (icon.find('/') != std::string::npos || icon == "." || icon == "..") return std::nullopt;
  static const char* const kSizes[] = {"64x64", "72x72", "96x96", "128x128", "48x48", "256x256", "512x512", "32x32"};
  std::string file = icon + ".png";
  // The directory outranks the size: a 32x32 icon in the first directory wins over a 64x64 one in
  // the second. Pixmaps come after hicolor has failed in every directory.
  for (const auto& dir : dataDirs) {
    for (const char* size : kSizes) {
      if (auto image = readPng(dir / "icons/hicolor" / size / "apps" / file)) return image;
    }
  }
  for (const auto& dir : dataDirs) {
    if (auto image = readPng(dir / "pixmaps" / file)) return image;
  }
  return std::nullopt;
}

}  // namespace orvane::native
