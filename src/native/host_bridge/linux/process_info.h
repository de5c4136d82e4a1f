// What /proc tells about a process: its start time, name, program and the
// desktop entry it was launched from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The readers of the files it reads, on their text.

struct ProcessStart {
  std::string command;
  // Milliseconds since 1970.
  std::int64_t startedAtMs = 0;
};

// The command and start time in /proc/<pid>/stat, whose start time counts
// clock ticks since the boot; none when the text is no such line or the
// time lies beyond any plausible date.
std::optional<ProcessStart> processStartOf(std::string_view stat, std::int64_t bootSeconds, long ticksPerSecond);
// The boot time ("btime", seconds since 1970) in /proc/stat.
std::optional<std::int64_t> bootTimeOf(std::string_view procStat);
// GIO_LAUNCHED_DESKTOP_FILE in /proc/<pid>/environ (NUL-separated); the
// last when it occurs more than once.
std::optional<std::string> launchedDesktopFileOf(std::string_view environ);

}  // namespace orvane::native::linux_host
