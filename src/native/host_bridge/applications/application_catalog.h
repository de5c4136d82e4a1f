// The applications the phone may ask the host to open: the desktop entries
// of the XDG data directories plus the running applications, ordered
// running first and then by name, capped at 257. Thread-safe.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "native/host_bridge/desktop/desktop.h"
#include "native/host_bridge/applications/desktop_entry.h"

namespace orvane::native {

inline constexpr std::size_t kApplicationListCap = 257;

class ApplicationCatalog {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // roots: the applications directories, most important first.
  ApplicationCatalog(std::vector<std::filesystem::path> roots, std::optional<std::string> ownBundleId,
                     WallClock now, std::chrono::seconds refreshInterval = std::chrono::seconds(60));

  // The XDG applications directories: $XDG_DATA_HOME then $XDG_DATA_DIRS.
  static std::vector<std::filesystem::path> defaultRoots();

  // The "listApplications" entries; replaces the allowed set.
  ValueList applications(const std::vector<RunningApplication>& running);

  // The listed application for an identifier: invalidBundleID for an
  // unusable one, applicationNotFound (and forgotten) when it is not listed
  // or its entry changed.
  CatalogApplication application(const std::string& bundleId);

  // The entry for an icon, from the last list or the last scan; never
  // forgets anything.
  std::optional<CatalogApplication> lookupForIcon(const std::string& bundleId);

  // Every installed entry, scanning when due; the desktop layer uses it to
  // tell which entry a running program belongs to.
  std::vector<CatalogApplication> installedSnapshot();

 private:
  void refreshInstalledLocked();

  std::vector<std::filesystem::path> roots_;
  std::optional<std::string> ownBundleId_;
  WallClock now_;
  std::chrono::seconds refreshInterval_;
  std::mutex mutex_;
  std::optional<std::chrono::system_clock::time_point> lastScan_;
  std::map<std::string, CatalogApplication> installed_;
  std::map<std::string, CatalogApplication> allowed_;
};

}  // namespace orvane::native
