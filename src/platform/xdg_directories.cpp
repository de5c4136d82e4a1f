/*
 * Resolves the XDG base directories from an injected environment lookup and checks private folders
 * on disk. Values for single directories pass through one filter for absolute paths, and the home
 * directories add a fallback under HOME. Nothing is cached, so each call reads the environment
 * again. The folder check is separate: it creates or opens a folder, then judges the opened
 * descriptor.
 */
#include "platform/xdg_directories.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/errors.h"
#include "platform/files.h"

namespace orvane::platform {

std::optional<std::string> processEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// Unset, empty and relative values all give none, so callers treat them alike.
std::optional<std::filesystem::path> XdgDirectories::absolute(const char* name) const {
  auto value = lookup_(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// With XDG_DATA_HOME set to "data" and HOME to "/home/u", the first is rejected and the result is
// /home/u/.local/share.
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
  // The view points into value, which must stay alive through the loop.
  std::string_view remaining = value && !value->empty() ? std::string_view(*value) : "/usr/local/share:/usr/share";
  std::vector<std::filesystem::path> directories;
  while (!remaining.empty()) {
    const std::size_t colon = remaining.find(':');
    const std::string_view entry = remaining.substr(0, colon);
    remaining = colon == std::string_view::npos ? std::string_view() : remaining.substr(colon + 1);
    // "relative:/b::./c:/a/" yields /b and /a/; empty and relative entries are skipped.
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

std::filesystem::path XdgDirectories::runtimeReplacement(const std::string& name) const {
  const std::filesystem::path base = absolute("TMPDIR").value_or("/tmp");
  return base / (name + "-" + std::to_string(::geteuid()));
}

void ensurePrivateFolder(const std::filesystem::path& path) {
  // Always throws, so each step below runs only if the one before it succeeded.
  const auto fail = [&path](const std::string& what) { throw FileSystemException(what, path.string()); };
  const bool created = ::mkdir(path.c_str(), 0700) == 0;
  // A folder that already exists is no failure yet; the checks below decide.
  if (!created && errno != EEXIST) fail(std::string("Cannot create the folder: ") + std::strerror(errno));
  // Checked on the opened folder itself, so that nothing can be swapped in
  // between the check and the use of the name.
  const UniqueFd folder = openDirectoryNoFollow(path);
  // A folder made here may have lost permission bits to the umask.
  if (created && ::fchmod(folder.get(), 0700) != 0) fail(std::string("Cannot restrict the folder: ") + std::strerror(errno));
  // Read after fchmod, so a folder made here is judged by its final mode.
  struct stat st {};
  if (::fstat(folder.get(), &st) != 0) fail(std::string("Cannot read the folder's status: ") + std::strerror(errno));
  if (st.st_uid != ::geteuid()) fail("The folder is owned by another user");
  // The mask includes the setuid, setgid and sticky bits, so 1700 is refused too. An existing
  // folder is never corrected, only refused.
  if ((st.st_mode & 07777) != 0700) fail("The folder's mode is not 0700");
}

}  // namespace orvane::platform
