#include "platform/xdg_directories.h"

#include <cstdlib>
#include <string_view>

namespace orvane::platform {

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::filesystem::path> XdgDirectories::absolute(const char* name) const {
  auto value = lookup_(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::filesystem::path> XdgDirectories::homeOr(const char* name, const char* underHome) const {
  if (auto value = absolute(name)) return value;
  if (auto home = absolute("HOME")) return *home / underHome;
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgDirectories::dataHome() const {
  return homeOr("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> XdgDirectories::configHome() const {
  return homeOr("XDG_CONFIG_HOME", ".config");
}

std::vector<std::filesystem::path> XdgDirectories::dataDirectories() const {
  const auto value = lookup_("XDG_DATA_DIRS");
  std::string_view remaining = value && !value->empty() ? std::string_view(*value) : "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> directories;
  while (!remaining.empty()) {
    const std::size_t colon = remaining.find(':');
    const std::string_view entry = remaining.substr(0, colon);
    remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
    if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
  }
  return directories;
}

std::vector<std::filesystem::path> XdgDirectories::dataSearchPath() const {
  std::vector<std::filesystem::path> path;
  if (auto home = dataHome()) path.push_back(std::move(*home));
  for (auto& directory : dataDirectories()) path.push_back(std::move(directory));
  return path;
}

std::optional<std::filesystem::path> XdgDirectories::runtimeDirectory() const { return absolute("XDG_RUNTIME_DIR"); }

}  // namespace orvane::platform
