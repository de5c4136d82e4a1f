// Launch at login as an XDG autostart entry: $XDG_CONFIG_HOME/autostart/
// orvane.desktop, written atomically, running the absolute path of the
// executable that wrote it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace orvane::shell {

// The state names the library reads. "requires-approval" never occurs here.
inline constexpr const char* kLoginItemEnabled = "enabled";
inline constexpr const char* kLoginItemDisabled = "disabled";
inline constexpr const char* kLoginItemNotFound = "not-found";
inline constexpr const char* kLoginItemUnavailable = "unavailable";

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // One of the state names. Blocking: call it on a file worker.
  virtual std::string state() = 0;
  // FileSystemException when the entry cannot be written or removed.
  virtual void enable() = 0;
  virtual void disable() = 0;
};

class AutostartLoginItem final : public LoginItem {
 public:
  inline static const std::string kEntryName = "orvane.desktop";

  // configHome none: the folder cannot be used ("unavailable"). executable
  // none: the running program's path is unknown, so enabling fails.
  AutostartLoginItem(std::optional<std::filesystem::path> configHome, std::optional<std::string> executable);
  // For the running program, from the environment.
  static AutostartLoginItem forThisProgram();

  std::string state() override;
  void enable() override;
  void disable() override;

 private:
  std::optional<std::filesystem::path> folder_;
  std::optional<std::string> executable_;
};

struct LaunchAtLoginResult {
  std::string state;
  // The failure's text when enabling or disabling failed.
  std::optional<std::string> failure;
};

// Enables only from "disabled" or "not-found", disables only from
// "enabled"; answers the state read afresh afterwards.
LaunchAtLoginResult setLaunchAtLogin(LoginItem& item, bool enabled);

}  // namespace orvane::shell
