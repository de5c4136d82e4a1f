/*
 * Finds the downloads folder by reading user-dirs.dirs from the XDG config folder and picking out
 * its download entry. A missing config folder, file or usable entry falls through to "Downloads"
 * under home.
 */
#include <fcntl.h>

#include <string_view>

#include "core/errors.h"
#include "platform/files.h"
#include "platform/save_file/save_file_chooser.h"

namespace orvane::platform {

namespace {

// The file is a few lines long; anything larger is not one the user-dirs
// tools wrote.
constexpr std::size_t kMaxUserDirsBytes = 64 * 1024;

std::filesystem::path home(const EnvironmentLookup& environment) {
  const auto value = environment("HOME");
  return value && !value->empty() ? std::filesystem::path(*value) : std::filesystem::path("/");
}

// The file's text; none when it is missing, unreadable or too large.
std::optional<std::string> userDirsText(const std::filesystem::path& folder) {
  const UniqueFd file(::open((folder / "user-dirs.dirs").c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return std::nullopt;
  try {
    const Bytes bytes = readAll(file, kMaxUserDirsBytes);
    return std::string(bytes.begin(), bytes.end());
  } catch (const FileSystemException&) {
    return std::nullopt;
  }
}

// XDG_DOWNLOAD_DIR="$HOME/Downloads": a quoted value, optionally starting
// with $HOME.
std::optional<std::filesystem::path> downloadsEntry(std::string_view userDirs, const std::filesystem::path& home) {
  constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=\"";
  // Each pass takes one line off the front before looking at it, so skipping a line still makes
  // progress. The first line with the key decides: if its value is unusable, later lines are not
  // tried.
  while (!userDirs.empty()) {
    const std::size_t end = userDirs.find('\n');
    const std::string_view line = userDirs.substr(0, end);
    userDirs = end == std::string_view::npos ? std::string_view() : userDirs.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    const auto close = line.find('"', kKey.size());
    if (close == std::string_view::npos) return std::nullopt;
    const std::string_view value = line.substr(kKey.size(), close - kKey.size());
    // relative_path drops the leading slash, since joining an absolute path would discard home.
    // With home "/home/ada", "$HOME/Telechargements" leaves "/Telechargements" after five
    // characters and yields "/home/ada/Telechargements".
    if (value.starts_with("$HOME")) return home / std::filesystem::path(value.substr(5)).relative_path();
    if (value.starts_with('/')) return std::filesystem::path(value);
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path userDownloadsDirectory(const EnvironmentLookup& environment) {
  if (const auto config = XdgDirectories(environment).configHome()) {
    if (const auto text = userDirsText(*config)) {
      if (auto entry = downloadsEntry(*text, home(environment))) return *entry;
    }
  }
  return home(environment) / "Downloads";
}

}  // namespace orvane::platform
