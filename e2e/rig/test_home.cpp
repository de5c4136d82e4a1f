/*
 * Makes a fresh folder under /tmp and sends each environment change through save(), so that the
 * destructor can put the earlier values back before it deletes the folder.
 */
#include "e2e/rig/test_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orvane::e2e {

namespace fs = std::filesystem;

TestHome::TestHome() {
  char pattern[] = "/tmp/orvane-e2e-XXXXXX";
  // mkdtemp fills in the X's in place, so the pattern is a writable array.
  const char* made = mkdtemp(pattern);
  if (!made) throw std::runtime_error("no temporary home");
  path_ = made;
  for (const char* folder : {"config", "data", "cache", "runtime"}) fs::create_directories(path_ / folder);
  // XDG wants the runtime folder at mode 0700; create_directories leaves the mode to the umask.
  fs::permissions(path_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
  set("HOME", path_.string());
  set("XDG_CONFIG_HOME", (path_ / "config").string());
  set("XDG_DATA_HOME", (path_ / "data").string());
  set("XDG_CACHE_HOME", (path_ / "cache").string());
  set("XDG_RUNTIME_DIR", (path_ / "runtime").string());
  set("ORVANE_SECRET_STORE", "file");
}

TestHome::~TestHome() {
  for (const auto& [name, value] : saved_) {
    // An empty optional marks a variable that was unset before, which differs from one set to "".
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

void TestHome::save(const std::string& name) {
  // A second set() of HOME would otherwise record the run's own folder as the value to restore.
  if (saved_.contains(name)) return;
  const char* before = std::getenv(name.c_str());
  saved_[name] = before ? std::optional<std::string>(before) : std::nullopt;
}

void TestHome::set(const std::string& name, const std::string& value) {
  save(name);
  setenv(name.c_str(), value.c_str(), 1);
}

void TestHome::unset(const std::string& name) {
  save(name);
  unsetenv(name.c_str());
}

std::map<std::string, std::string> TestHome::secretItems() const {
  std::map<std::string, std::string> items;
  std::error_code missing;
  // With the error code, a secrets folder that does not exist gives an empty map instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(path_ / "data" / "orvane" / "secrets", missing)) {
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    items[entry.path().filename().string()] = text.str();
  }
  return items;
}

}  // namespace orvane::e2e
