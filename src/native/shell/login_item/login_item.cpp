/*
 * Reads, writes and removes the desktop entry that starts the program at login. state() goes from
 * the folder to the entry to its Exec program and stops at the first check that settles the
 * answer; it caches nothing, so changes made by the desktop or by hand are seen.
 * setLaunchAtLogin() acts on that state, calls enable() or disable() only where something has to
 * change, and turns their exceptions into a failure text.
 */
#include "native/shell/login_item/login_item.h"

#include <unistd.h>

#include "core/errors.h"
#include "native/shell/xdg/xdg_files.h"
#include "platform/files.h"
#include "platform/xdg_directories.h"

namespace orvane::shell {
namespace {

constexpr std::size_t kMaxEntryBytes = 64 * 1024;

// The value of a desktop entry key with the file format's escapes undone.
std::string unescapeValue(std::string_view value) {
  std::string result;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the end has nothing to escape and is kept.
    if (value[i] != '\\' || i + 1 == value.size()) {
      result += value[i];
      continue;
    }
    char next = value[++i];
    result += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  return result;
}

// The program of an Exec line: its first argument, unquoted; none when it
// is empty.
std::optional<std::string> execProgram(std::string_view value) {
  std::string exec = unescapeValue(value);
  if (!exec.starts_with('"')) {
    std::string program = exec.substr(0, exec.find(' '));
    if (program.empty()) return std::nullopt;
    return program;
  }
  std::string program;
  for (std::size_t i = 1; i < exec.size(); ++i) {
    if (exec[i] == '"') return program.empty() ? std::nullopt : std::optional<std::string>(program);
    // This is the second layer of escapes, the one inside the quotes: a\\$b in the file arrives
    // here as a\$b and becomes a$b, and 50%% becomes 50%.
    if ((exec[i] == '\\' || (exec[i] == '%' && exec[i + 1] == '%')) && i + 1 < exec.size()) ++i;
    program += exec[i];
  }
  // The closing quote never came: the line counts as having no program.
  return std::nullopt;
}

}  // namespace

AutostartLoginItem::AutostartLoginItem(std::optional<std::filesystem::path> configHome,
                                       std::optional<std::string> executable)
    : executable_(std::move(executable)) {
  if (configHome) folder_ = *configHome / "autostart";
}

AutostartLoginItem AutostartLoginItem::forThisProgram() {
  return AutostartLoginItem(platform::XdgDirectories().configHome(), runningExecutablePath());
}

std::string AutostartLoginItem::state() {
  if (!folder_) return kLoginItemUnavailable;
  auto folderStatus = platform::statNoFollow(*folder_);
  // A missing folder is disabled rather than unavailable, so that setLaunchAtLogin() will still
  // try to enable.
  if (folderStatus.type == platform::FileType::notFound) return kLoginItemDisabled;
  if (folderStatus.type != platform::FileType::directory || ::access(folder_->c_str(), R_OK | W_OK | X_OK) != 0) {
    return kLoginItemUnavailable;
  }
  std::optional<std::string> text;
  try {
    text = readSmallFile(*folder_, kEntryName, kMaxEntryBytes);
  } catch (const FileSystemException&) {
    return kLoginItemUnavailable;
  }
  if (!text) return kLoginItemDisabled;
  if (desktopEntryValue(*text, "Hidden") == "true" ||
      desktopEntryValue(*text, "X-GNOME-Autostart-enabled") == "false") {
    return kLoginItemDisabled;
  }
  auto exec = desktopEntryValue(*text, "Exec");
  auto program = exec ? execProgram(*exec) : std::nullopt;
  // The path must be absolute and executable, but it is not compared with executable_, so an entry
  // that starts a copy elsewhere also reads as enabled.
  if (!program || program->front() != '/' || ::access(program->c_str(), X_OK) != 0) return kLoginItemNotFound;
  return kLoginItemEnabled;
}

void AutostartLoginItem::enable() {
  if (!folder_) throw FileSystemException("The autostart folder cannot be used");
  if (!executable_) throw FileSystemException("The path of the running program is unknown");
  std::string entry = "[Desktop Entry]\nType=Application\nName=Orvane\nExec=" + desktopExecArgument(*executable_) +
                      "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  writeFileAtomically(*folder_, kEntryName, entry);
}

void AutostartLoginItem::disable() {
  if (!folder_) throw FileSystemException("The autostart folder cannot be used");
  platform::UniqueFd directory = platform::openDirectoryNoFollow(*folder_);
  platform::unlinkIfPresentAt(directory, kEntryName);
  // The removal is a change to the folder, so the folder is what gets synced.
  platform::syncFile(directory);
}

LaunchAtLoginResult setLaunchAtLogin(LoginItem& item, bool enabled) {
  std::string before = item.state();
  try {
    // From unavailable neither branch is taken, so the result carries no failure.
    if (enabled && (before == kLoginItemDisabled || before == kLoginItemNotFound)) {
      item.enable();
    } else if (!enabled && before == kLoginItemEnabled) {
      item.disable();
    }
  } catch (const Exception& error) {
    return {item.state(), error.message()};
  }
  return {item.state(), std::nullopt};
}

}  // namespace orvane::shell
