/*
 * Describes a process from its files under /proc: command and start time always, program path and
 * launching desktop file on request. The start time is counted in ticks since boot, so it takes
 * the kernel's boot time and the tick rate to turn it into a date. The parsers work on text alone,
 * and readProcessInfo does the file access around them.
 */
#include "native/host_bridge/linux/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>

namespace orvane::native::linux_host {
namespace {

// Text beyond the limit is cut off, not treated as a failure.
constexpr std::size_t kMaxProcFileBytes = 256 * 1024;

// Plain reads: the owner check reads a process's stat file for every
// control message.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = kMaxProcFileBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t size = 0;
  // Files in /proc do not tell their size beforehand and a read may return less than asked for, so
  // reading goes on until the end or the limit. A read interrupted by a signal is repeated.
  while (size < limit) {
    ssize_t n = ::read(fd, text.data() + size, limit - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::close(fd);
  text.resize(size);
  return text;
}

// Later than any date a clock of this machine can show, early enough that
// its milliseconds fit in 64 bits.
constexpr std::int64_t kLatestSeconds = std::int64_t{1} << 40;
// Far above any kernel's tick rate.
constexpr long kMostTicksPerSecond = 1'000'000;

// Read once and kept, a failure included. With one boot time for all calls, a process keeps the
// same start time from one reading to the next.
std::optional<std::int64_t> bootTimeSeconds() {
  static const std::optional<std::int64_t> boot = []() -> std::optional<std::int64_t> {
    auto stat = readSmallFile("/proc/stat");
    return stat ? bootTimeOf(*stat) : std::nullopt;
  }();
  return boot;
}

// The text up to the first separator (all of it when there is none), taken
// off the front of text together with the separator.
std::string_view takeUntil(std::string_view& text, char separator) {
  const std::size_t end = text.find(separator);
  const std::string_view taken = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return taken;
}

}  // namespace

// Finds the line that starts with the key: "btime 1700000000" gives 1700000000. A line whose
// number cannot be read is passed over, and none is returned when no other line matches.
std::optional<std::int64_t> bootTimeOf(std::string_view procStat) {
  constexpr std::string_view kKey = "btime ";
  while (!procStat.empty()) {
    const std::string_view line = takeUntil(procStat, '\n');
    if (!line.starts_with(kKey)) continue;
    std::int64_t value = 0;
    auto [p, ec] = std::from_chars(line.data() + kKey.size(), line.data() + line.size(), value);
    if (ec == std::errc()) return value;
  }
  return std::nullopt;
}

std::optional<ProcessStart> processStartOf(std::string_view stat, std::int64_t bootSeconds, long ticksPerSecond) {
  // The command sits in parentheses and may itself hold ") ".
  auto open = stat.find('(');
  // The first opening and the last closing parenthesis enclose the command: "42 (a) b) S 1" gives
  // "a) b".
  auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  ProcessStart start;
  start.command = std::string(stat.substr(open + 1, close - open - 1));
  // Field 22 (starttime) is the 20th after the command.
  std::string_view fields = stat.substr(close + 1);
  std::string_view startTime;
  // The first field after the command is number 3, so the twentieth is 3 + 19 = 22. A text with
  // fewer fields gives none.
  for (int index = 0; index < 20; ++index) {
    // A search that finds nothing returns npos; the limit to the size keeps remove_prefix within
    // the text.
    fields.remove_prefix(std::min(fields.find_first_not_of(" \n"), fields.size()));
    if (fields.empty()) return std::nullopt;
    std::size_t end = std::min(fields.find_first_of(" \n"), fields.size());
    startTime = fields.substr(0, end);
    fields.remove_prefix(end);
  }
  std::uint64_t ticks = 0;
  auto [p, ec] = std::from_chars(startTime.data(), startTime.data() + startTime.size(), ticks);
  // These bounds keep the sum below from overflowing: two values of at most 2^40 seconds, times
  // 1000, stay well within 64 bits. They also rule out a division by zero.
  if (ec != std::errc() || bootSeconds < 0 || bootSeconds > kLatestSeconds || ticksPerSecond <= 0 ||
      ticksPerSecond > kMostTicksPerSecond) {
    return std::nullopt;
  }
  const auto hz = static_cast<std::uint64_t>(ticksPerSecond);
  const std::uint64_t seconds = ticks / hz;
  if (seconds > static_cast<std::uint64_t>(kLatestSeconds)) return std::nullopt;
  // Whole seconds and leftover ticks are converted apart, so the tick count is not multiplied as a
  // whole. With boot at 1000 s and 100 ticks a second, 250 ticks are 2 s and 50 ticks, which gives
  // 1002500 ms.
  start.startedAtMs = (bootSeconds + static_cast<std::int64_t>(seconds)) * 1000 +
                      static_cast<std::int64_t>(ticks % hz * 1000 / hz);
  return start;
}

// Entries are separated by NUL. When the variable occurs more than once the last one counts, and
// an empty value gives an empty string, not none.
std::optional<std::string> launchedDesktopFileOf(std::string_view environ) {
  constexpr std::string_view kKey = "GIO_LAUNCHED_DESKTOP_FILE=";
  std::optional<std::string> file;
  while (!environ.empty()) {
    const std::string_view entry = takeUntil(environ, '\0');
    if (entry.starts_with(kKey)) file = std::string(entry.substr(kKey.size()));
  }
  return file;
}

// Without details only the stat file is read, apart from the first call's boot time, which keeps
// frequent checks cheap. A process that has gone or whose stat cannot be parsed gives none.
std::optional<ProcessInfo> readProcessInfo(std::int32_t processId, bool details) {
  if (processId <= 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(processId);
  auto stat = readSmallFile(base + "/stat", 4096);
  auto boot = bootTimeSeconds();
  if (!stat || !boot) return std::nullopt;
  auto start = processStartOf(*stat, *boot, sysconf(_SC_CLK_TCK));
  if (!start) return std::nullopt;
  ProcessInfo info;
  info.processId = processId;
  info.command = std::move(start->command);
  info.startedAtMs = start->startedAtMs;
  if (!details) return info;
  // The details are optional: a link or an environment that may not be read leaves its field unset
  // and the rest is still returned. The error code keeps read_symlink from throwing over such a
  // refusal.
  std::error_code error;
  auto exe = std::filesystem::read_symlink(base + "/exe", error);
  if (!error) info.programPath = exe.string();
  if (auto environ = readSmallFile(base + "/environ")) info.launchedDesktopFile = launchedDesktopFileOf(*environ);
  return info;
}

}  // namespace orvane::native::linux_host
