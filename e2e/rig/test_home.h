// A throwaway home for one run of Orvane in the test process: its own
// configuration, data, cache and runtime folders, the file secret store,
// and the control server it talks to. The process environment is pointed
// at it for the run, since the application's production services read
// their folders from there, and restored afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace orvane::e2e {

class TestHome {
 public:
  TestHome();
  ~TestHome();
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Sets a variable for the rest of the run.
  void set(const std::string& name, const std::string& value);
  // Removes a variable for the rest of the run.
  void unset(const std::string& name);

  // The items the file secret store holds (one file each), by file name.
  std::map<std::string, std::string> secretItems() const;

 private:
  // Keeps the variable's value from before the run, once.
  void save(const std::string& name);

  std::filesystem::path path_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace orvane::e2e
