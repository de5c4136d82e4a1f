#include <cstdlib>
#include <fstream>

#include "platform/save_file/save_file_chooser.h"
#include "platform/xdg_directories.h"

namespace orvane::platform {

namespace {

std::filesystem::path home() {
  const char* value = std::getenv("HOME");
  return value && *value ? std::filesystem::path(value) : std::filesystem::path("/");
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads": a quoted value, optionally starting
// with $HOME.
std::optional<std::filesystem::path> downloadsEntry(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  while (std::getline(in, line)) {
    if (line.rfind(kKey, 0) != 0) continue;
    const auto end = line.find('"', kKey.size());
    if (end == std::string::npos) return std::nullopt;
    std::string value = line.substr(kKey.size(), end - kKey.size());
    if (value.rfind("$HOME", 0) == 0) return home() / std::filesystem::path(value.substr(5)).relative_path();
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path userDownloadsDirectory() {
  if (const auto config = XdgDirectories().configHome()) {
    if (auto entry = downloadsEntry(*config / "user-dirs.dirs")) return *entry;
  }
  return home() / "Downloads";
}

}  // namespace orvane::platform
