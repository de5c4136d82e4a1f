/*
 * Keeps a bounded set of dated log files in one folder and condenses them into a single export
 * file. The folder itself is the state: names carry the day and a rotation index, so sorting the
 * names gives age order. Appending and exporting both prune first and then take a new listing,
 * since an earlier one could still name deleted files. Each write goes through a descriptor that
 * is made private before the first byte and synced at the end.
 */
#include "session/diagnostics/diagnostic_log_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <regex>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "session/diagnostics/diagnostic_schema.h"

namespace orvane::session::diagnostic_files {
namespace {

using platform::FileType;
using platform::OpenMode;
using platform::UniqueFd;
using Log = AppDiagnosticLog;

constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// Files the log writes are the owner's alone, whatever the umask or an
// earlier run left.
void makePrivate(const UniqueFd& file, const std::string& name) {
  if (::fchmod(file.get(), 0600) != 0) {
    throw FileSystemException(std::string("Cannot make file private: ") + std::strerror(errno),
                              name);
  }
}

// Zero padding keeps string order equal to numeric order, which sorting by name relies on: day
// 20240305 and index 7 give diagnostic-20240305-000007.log.
std::string fileName(const std::string& day, int index) {
  char name[40];
  std::snprintf(name, sizeof name, "diagnostic-%s-%06d.log", day.c_str(), index);
  return name;
}

}  // namespace

std::string utcDay(std::int64_t utcMicros) {
  using namespace std::chrono;
  // floor rounds towards the past where a truncating cast rounds towards zero, so -1 microsecond
  // falls on 19691231 and not on 19700101.
  const year_month_day date{floor<days>(sys_time<microseconds>(microseconds(utcMicros)))};
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02u%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

std::vector<LogFile> listLogFiles(const UniqueFd& folder) {
  static const std::regex kName(R"(^diagnostic-(\d{8})-(\d{6})\.log$)");
  std::vector<LogFile> files;
  for (const auto& name : platform::listDirectory(folder)) {
    std::smatch match;
    if (!std::regex_match(name, match, kName)) continue;
    const auto status = platform::statAt(folder, name);
    if (status.type != FileType::file) continue;
    files.push_back(LogFile{name, match[1].str(), std::stoi(match[2].str()), status.size});
  }
  std::sort(files.begin(), files.end(),
            [](const LogFile& a, const LogFile& b) { return a.name < b.name; });
  return files;
}

void prune(const UniqueFd& folder, std::int64_t nowUtcMicros) {
  const auto cutOff = utcDay(nowUtcMicros - Log::kRetentionDays * kMicrosPerDay);
  std::vector<LogFile> kept;
  for (const auto& file : listLogFiles(folder)) {
    // YYYYMMDD strings compare in date order, so no parsing is needed; a file of the cut-off day
    // itself stays.
    if (file.day < cutOff || file.size > Log::kMaxFileBytes) {
      platform::unlinkAt(folder, file.name);
    } else {
      kept.push_back(file);
    }
  }
  // The limit is added to i because kept.size() - kMaxFiles would wrap around when fewer files
  // exist. With 12 kept and a limit of 10, the files at 0 and 1 are deleted, which are the oldest.
  for (std::size_t i = 0; i + Log::kMaxFiles < kept.size(); ++i) {
    platform::unlinkAt(folder, kept[i].name);
  }
  const auto exported = platform::statAt(folder, Log::kExportFileName);
  if (exported.type == FileType::file &&
      (nowUtcMicros - exported.modifiedUtcMicros >= 7 * kMicrosPerDay ||
       exported.size > Log::kMaxExportBytes)) {
    platform::unlinkAt(folder, Log::kExportFileName);
  }
}

void appendLine(const UniqueFd& folder, const std::string& line, std::int64_t nowUtcMicros) {
  prune(folder, nowUtcMicros);
  auto files = listLogFiles(folder);
  const auto today = utcDay(nowUtcMicros);
  const LogFile* current = nullptr;
  for (const auto& file : files) {
    // No break: the list is in ascending order, so the last match is today's highest index.
    if (file.day == today) current = &file;
  }
  std::string name;
  if (current != nullptr && current->size + line.size() <= Log::kMaxFileBytes) {
    name = current->name;
  } else {
    const int index = current != nullptr ? current->index + 1 : 0;
    if (index > 999'999) {
      throw FileSystemException("rotation limit");
    }
    name = fileName(today, index);
    std::size_t oldest = 0;
    // Leaves room for the file about to be created: 3 files under a limit of 3 lose one, and the
    // new one brings the count back to 3.
    while (files.size() - oldest >= Log::kMaxFiles) {
      platform::unlinkAt(folder, files[oldest++].name);
    }
  }
  // The listing skips entries that are not regular files, so a directory holding the chosen name
  // is noticed only here.
  const auto type = platform::statAt(folder, name).type;
  if (type != FileType::file && type != FileType::notFound) {
    throw FileSystemException("unsafe log destination", name);
  }
  const auto file = platform::openFileAt(folder, name, OpenMode::append);
  makePrivate(file, name);
  platform::writeAll(file, Bytes(line.begin(), line.end()));
  platform::syncFile(file);
}

bool writeExport(const UniqueFd& folder, std::int64_t nowUtcMicros) {
  prune(folder, nowUtcMicros);
  std::string collected;
  for (const auto& logFile : listLogFiles(folder)) {
    if (logFile.size > Log::kMaxFileBytes) continue;
    Bytes bytes;
    try {
      bytes = platform::readAll(platform::openFileAt(folder, logFile.name, OpenMode::readOnly),
                                Log::kMaxFileBytes);
    } catch (const FileSystemException&) {
      continue;
    }
    const std::string text(bytes.begin(), bytes.end());
    // Sits outside the try, so bad UTF-8 in a readable file ends the whole export, while an
    // unreadable file is merely skipped.
    if (!isValidUtf8(text)) {
      throw FormatException("A diagnostic log file is not valid UTF-8");
    }
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      const auto line = std::string_view(text).substr(start, end - start);
      start = end + 1;
      std::optional<ValueMap> record;
      try {
        record = sanitizeDiagnosticEnvelope(parseJson(line));
      } catch (const FormatException&) {
        continue;
      }
      if (!record) continue;
      const auto encoded = toJson(Value(std::move(*record))) + "\n";
      // Tested before appending, so the export holds whole records and stays within the cap that
      // prune applies to it.
      if (collected.size() + encoded.size() > Log::kMaxExportBytes) break;
      collected += encoded;
    }
  }
  // The records are gathered in memory before the export is opened with truncate, so a return or
  // exception up to here does not empty an earlier export.
  if (collected.empty()) {
    return false;
  }
  const auto type = platform::statAt(folder, Log::kExportFileName).type;
  if (type != FileType::file && type != FileType::notFound) {
    return false;
  }
  const auto file = platform::openFileAt(folder, Log::kExportFileName, OpenMode::truncate);
  makePrivate(file, Log::kExportFileName);
  platform::writeAll(file, Bytes(collected.begin(), collected.end()));
  platform::syncFile(file);
  return true;
}

}  // namespace orvane::session::diagnostic_files
