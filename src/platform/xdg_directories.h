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

 private:
  std::optional<std::filesystem::path> absolute(const char* name) const;
  std::optional<std::filesystem::path> homeOr(const char* name, const char* underHome) const;

  EnvironmentLookup lookup_;
};

}  // namespace orvane::platform
