/*
 * Scans the roots for desktop files, merges them with the running applications into a sorted
 * reply, and answers lookups from what that reply held. The timed scan fills one map and building
 * the reply fills a second, so an application can be opened only after a list has named it. A
 * lookup for opening reads the desktop file again and drops the identifier from both maps when the
 * file no longer fits. One mutex guards the maps and the scan time.
 */
#include "native/host_bridge/applications/application_catalog.h"

#include <algorithm>
#include <set>

#include "native/host_bridge/bridge/arguments.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/bridge/name_collation.h"
#include "platform/xdg_directories.h"

namespace orvane::native {

ApplicationCatalog::ApplicationCatalog(std::vector<std::filesystem::path> roots, std::optional<std::string> ownBundleId,
                                       WallClock now, std::chrono::seconds refreshInterval)
    : roots_(std::move(roots)), ownBundleId_(std::move(ownBundleId)), now_(std::move(now)),
      refreshInterval_(refreshInterval) {}

std::vector<std::filesystem::path> ApplicationCatalog::defaultRoots() {
  std::vector<std::filesystem::path> roots;
  for (const auto& directory : platform::XdgDirectories().dataSearchPath()) roots.push_back(directory / "applications");
  return roots;
}

// Expects the caller to hold mutex_, which is not recursive, so taking it here as well would
// deadlock.
void ApplicationCatalog::refreshInstalledLocked() {
  auto now = now_();
  // A clock that went back also counts as too soon.
  if (lastScan_ && now - *lastScan_ < refreshInterval_) return;
  std::map<std::string, CatalogApplication> found;
  for (const auto& root : roots_) {
    std::error_code error;
    std::filesystem::recursive_directory_iterator it(root, std::filesystem::directory_options::skip_permission_denied,
                                                     error);
    // A root that is missing or cannot be opened is passed over, and the others still count.
    if (error) continue;
    for (auto end = std::filesystem::recursive_directory_iterator(); it != end; it.increment(error)) {
      if (error) break;
      const auto& path = it->path();
      // Names with a leading dot are left out, and the walk does not go down into such a
      // directory.
      if (path.filename().string().rfind('.', 0) == 0) {
        if (it->is_directory(error)) it.disable_recursion_pending();
        continue;
      }
      if (path.extension() != ".desktop") continue;
      auto id = desktopFileId(root, path);
      // Roots run from most to least important, so an identifier kept from an earlier root shuts
      // out later copies.
      if (!id || found.count(*id) != 0) continue;
      if (auto app = readDesktopEntry(path, *id, ownBundleId_)) found.emplace(*id, std::move(*app));
    }
  }
  installed_ = std::move(found);
  lastScan_ = now;
}

ValueList ApplicationCatalog::applications(const std::vector<RunningApplication>& running) {
  std::lock_guard lock(mutex_);
  refreshInstalledLocked();
  // Works on a copy, so a running application from outside the roots joins this reply without
  // entering the scan result.
  std::map<std::string, CatalogApplication> all = installed_;
  std::set<std::string> runningIds;
  for (const auto& app : running) {
    if (app.activationPolicy != std::optional<ActivationPolicy>(ActivationPolicy::regular) || app.terminated ||
        !app.entryPath || !app.bundleId) {
      continue;
    }
    auto entry = readDesktopEntry(*app.entryPath, *app.bundleId, ownBundleId_);
    if (!entry || entry->bundleId != *app.bundleId) continue;
    runningIds.insert(entry->bundleId);
    // The file the running program came from takes the place of a scanned one with the same
    // identifier.
    all.insert_or_assign(entry->bundleId, std::move(*entry));
  }
  std::vector<const CatalogApplication*> sorted;
  for (const auto& [id, app] : all) sorted.push_back(&app);
  std::sort(sorted.begin(), sorted.end(), [&](const CatalogApplication* a, const CatalogApplication* b) {
    bool ra = runningIds.count(a->bundleId) != 0;
    bool rb = runningIds.count(b->bundleId) != 0;
    if (ra != rb) return ra;
    int c = compareLocalizedStandard(a->name, b->name);
    if (c != 0) return c < 0;
    // Identifiers are unique here, so this last step leaves no ties between equal names.
    return a->bundleId < b->bundleId;
  });
  // Cuts after sorting, so running applications are the last to be lost; what is cut does not
  // become openable either.
  if (sorted.size() > kApplicationListCap) sorted.resize(kApplicationListCap);
  std::map<std::string, CatalogApplication> allowed;
  ValueList reply;
  for (const auto* app : sorted) {
    reply.push_back(Value(ValueMap{{"bundleId", Value(app->bundleId)},
                                   {"name", Value(app->name)},
                                   {"isRunning", Value(runningIds.count(app->bundleId) != 0)}}));
    allowed.emplace(app->bundleId, *app);
  }
  allowed_ = std::move(allowed);
  return reply;
}

CatalogApplication ApplicationCatalog::application(const std::string& bundleId) {
  if (!isUsableBundleIdentifier(bundleId)) throw ApplicationCatalogError(ApplicationCatalogError::Kind::invalidBundleID);
  std::lock_guard lock(mutex_);
  auto it = allowed_.find(bundleId);
  if (it != allowed_.end()) {
    auto fresh = readDesktopEntry(it->second.path, bundleId, ownBundleId_);
    if (fresh && fresh->bundleId == bundleId && fresh->path == it->second.path) return *fresh;
  }
  // Forgetting it in the scan result too keeps it off later lists until a new scan finds the file,
  // unless it is running.
  allowed_.erase(bundleId);
  installed_.erase(bundleId);
  throw ApplicationCatalogError(ApplicationCatalogError::Kind::applicationNotFound);
}

std::optional<CatalogApplication> ApplicationCatalog::lookupForIcon(const std::string& bundleId) {
  std::lock_guard lock(mutex_);
  if (auto it = allowed_.find(bundleId); it != allowed_.end()) return it->second;
  // Covers entries that were scanned but cut from the list.
  if (auto it = installed_.find(bundleId); it != installed_.end()) return it->second;
  return std::nullopt;
}

std::vector<CatalogApplication> ApplicationCatalog::installedSnapshot() {
  std::lock_guard lock(mutex_);
  refreshInstalledLocked();
  std::vector<CatalogApplication> out;
  for (const auto& [id, app] : installed_) out.push_back(app);
  return out;
}

}  // namespace orvane::native
