// The user's XDG base directories, read from the environment by the XDG Base
// Directory rules: a value that is not an absolute path is invalid and
// ignored, as if unset, and the defaults under $HOME (itself used only when
// absolute) apply in its place.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvane::platform {

// An environment variable's value; none when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnvironment(const char* name);

class XdgDirectories {
 public:
  explicit XdgDirectories(EnvironmentLookup lookup = processEnvironment) : lookup_(std::move(lookup)) {}

  // $XDG_DATA_HOME, else $HOME/.local/share; none without either.
  std::optional<std::filesystem::path> dataHome() const;
  // $XDG_CONFIG_HOME, else $HOME/.config; none without either.
  std::optional<std::filesystem::path> configHome() const;
  // The absolute entries of $XDG_DATA_DIRS in order; /usr/local/share and
  // /usr/share when it is unset or empty.
  std::vector<std::filesystem::path> dataDirectories() const;
  // Where data files are looked up, most important first: dataHome() (when
  // there is one), then dataDirectories().
  std::vector<std::filesystem::path> dataSearchPath() const;
  // $XDG_RUNTIME_DIR; none when it is unset (it has no default).
  std::optional<std::filesystem::path> runtimeDirectory() const;
  // Without $XDG_RUNTIME_DIR the XDG rules ask for a replacement with the
  // same guarantees: "<name>-<uid>" (this user's id) in $TMPDIR when it is
  // absolute, else in /tmp. Make it safe with ensurePrivateFolder first.
  std::filesystem::path runtimeReplacement(const std::string& name) const;

 private:
  std::optional<std::filesystem::path> absolute(const char* name) const;
  std::optional<std::filesystem::path> homeOr(const char* name, const char* underHome) const;

  EnvironmentLookup lookup_;
};

// Makes path a folder of this user's alone, as $XDG_RUNTIME_DIR must be:
// created with mode 0700 when missing (its parent must exist). Refused with
// FileSystemException when it is anything but a directory (a link is not
// followed), another user owns it, or its mode is not exactly 0700: a folder
// that others could write to may already hold what they left there.
void ensurePrivateFolder(const std::filesystem::path& path);

}  // namespace orvane::platform
