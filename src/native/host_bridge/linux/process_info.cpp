#include "native/host_bridge/linux/process_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <string_view>

namespace orvane::native::linux_host {
namespace {

constexpr std::size_t kMaxProcFileBytes = 256 * 1024;

// Plain reads: the owner check reads a process's stat file for every
// control message.
std::optional<std::string> readSmallFile(const std::string& path, std::size_t limit = kMaxProcFileBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(limit, '\0');
  std::size_t size = 0;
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

std::optional<std::int64_t> bootTimeSeconds() {
  static const std::optional<std::int64_t> boot = []() -> std::optional<std::int64_t> {
    auto stat = readSmallFile("/proc/stat");
    if (!stat) return std::nullopt;
    std::istringstream lines(*stat);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.rfind("btime ", 0) == 0) {
        std::int64_t value = 0;
        auto [p, ec] = std::from_chars(line.data() + 6, line.data() + line.size(), value);
        if (ec == std::errc()) return value;
      }
    }
    return std::nullopt;
  }();
  return boot;
}

}  // namespace

std::optional<ProcessInfo> readProcessInfo(std::int32_t processId, bool details) {
  if (processId <= 0) return std::nullopt;
  std::string base = "/proc/" + std::to_string(processId);
  auto stat = readSmallFile(base + "/stat", 4096);
  if (!stat) return std::nullopt;
  // The command sits in parentheses and may itself hold ") ".
  auto open = stat->find('(');
  auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessInfo info;
  info.processId = processId;
  info.command = stat->substr(open + 1, close - open - 1);
  // Field 22 (starttime) is the 20th after the command.
  std::string_view fields = std::string_view(*stat).substr(close + 1);
  std::string_view startTime;
  for (int index = 0; index < 20; ++index) {
    fields.remove_prefix(std::min(fields.find_first_not_of(" \n"), fields.size()));
    if (fields.empty()) return std::nullopt;
    std::size_t end = std::min(fields.find_first_of(" \n"), fields.size());
    startTime = fields.substr(0, end);
    fields.remove_prefix(end);
  }
  std::uint64_t ticks = 0;
  auto [p, ec] = std::from_chars(startTime.data(), startTime.data() + startTime.size(), ticks);
  auto boot = bootTimeSeconds();
  long hz = sysconf(_SC_CLK_TCK);
  if (ec != std::errc() || !boot || hz <= 0) return std::nullopt;
  info.startedAtMs = *boot * 1000 + static_cast<std::int64_t>(ticks * 1000 / static_cast<std::uint64_t>(hz));
  if (!details) return info;
  std::error_code error;
  auto exe = std::filesystem::read_symlink(base + "/exe", error);
  if (!error) info.programPath = exe.string();
  if (auto environ = readSmallFile(base + "/environ")) {
    std::string_view env(*environ);
    std::size_t start = 0;
    const std::string_view key = "GIO_LAUNCHED_DESKTOP_FILE=";
    while (start < env.size()) {
      std::size_t end = env.find('\0', start);
      if (end == std::string_view::npos) end = env.size();
      std::string_view entry = env.substr(start, end - start);
      if (entry.rfind(key, 0) == 0) info.launchedDesktopFile = std::string(entry.substr(key.size()));
      start = end + 1;
    }
  }
  return info;
}

}  // namespace orvane::native::linux_host
