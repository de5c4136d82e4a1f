// Desktop entries (the XDG Desktop Entry format) as the catalog reads them:
// the launchable, user-facing applications and their Exec lines.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::native {

struct CatalogApplication {
  // The desktop-file id, e.g. "org.example.Editor.desktop".
  std::string bundleId;
  std::string name;
  // The entry file, canonical.
  std::filesystem::path path;
  // The program and its arguments, field codes expanded.
  std::vector<std::string> argv;
  std::optional<std::string> icon;
  std::optional<std::string> startupWmClass;
  friend bool operator==(const CatalogApplication&, const CatalogApplication&) = default;
};

// Not blank, at most 512 UTF-8 bytes, no NUL.
bool isUsableBundleIdentifier(std::string_view id);

// The desktop-file id of a file below an applications directory: the
// relative path with "/" turned into "-".
std::optional<std::string> desktopFileId(const std::filesystem::path& root, const std::filesystem::path& file);

// The entry as an application, or none when it does not qualify (not an
// application, hidden, terminal, no runnable program, unreadable, ...).
// ownBundleId is never listed.
std::optional<CatalogApplication> readDesktopEntry(const std::filesystem::path& file, const std::string& bundleId,
                                                   const std::optional<std::string>& ownBundleId);

// The application an entry's text describes, as read from the canonical
// path given; the bundle id is taken as it is.
std::optional<CatalogApplication> applicationOfEntry(std::string_view text, const std::filesystem::path& path,
                                                     const std::string& bundleId);

// The Exec value split into arguments by the Desktop Entry quoting rules,
// with field codes expanded (file and URL codes dropped); none when it
// is malformed.
std::optional<std::vector<std::string>> parseExecLine(std::string_view exec, const std::string& name,
                                                      const std::optional<std::string>& icon,
                                                      const std::string& entryPath);

// The program's absolute path: as given when absolute, else found on PATH;
// none when it is not an executable regular file.
std::optional<std::filesystem::path> resolveProgram(const std::string& program);

}  // namespace orvane::native
