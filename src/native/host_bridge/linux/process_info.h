// What /proc tells about a process: its start time, name, program and the
// desktop entry it was launched from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvane::native::linux_host {

struct ProcessInfo {
  std::int32_t processId = 0;
  // Milliseconds since 1970.
  std::int64_t startedAtMs = 0;
  std::string command;
  // The program's absolute path (of /proc/pid/exe), when readable.
  std::optional<std::string> programPath;
  // GIO_LAUNCHED_DESKTOP_FILE of its environment, when readable.
  std::optional<std::string> launchedDesktopFile;
};

// nullopt when the process does not exist (or its files are unreadable).
// Without details only the id, start time and command are read.
std::optional<ProcessInfo> readProcessInfo(std::int32_t processId, bool details = true);

}  // namespace orvane::native::linux_host
