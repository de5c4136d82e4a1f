// The diagnostic log's folder work, run on the file worker: listing,
// pruning, appending with rotation, and building the export. Every operation
// works relative to the folder's descriptor and never follows a link.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.h"

namespace orvane::session::diagnostic_files {

struct LogFile {
  std::string name;
  std::string day;  // YYYYMMDD
  int index = 0;
  std::uint64_t size = 0;
};

// The UTC day of a time (microseconds since the epoch) as YYYYMMDD.
std::string utcDay(std::int64_t utcMicros);

// The log files (regular files named diagnostic-YYYYMMDD-NNNNNN.log), oldest
// first.
std::vector<LogFile> listLogFiles(const platform::UniqueFd& folder);

// Deletes log files of days before six days ago or larger than the file cap,
// then the oldest while more than the kept count remain, and an export file
// that is a week old or larger than its cap.
void prune(const platform::UniqueFd& folder, std::int64_t nowUtcMicros);

// Appends one line to today's current file, or to a new one when it would
// pass the file cap. FileSystemException "rotation limit" or "unsafe log
// destination".
void appendLine(const platform::UniqueFd& folder, const std::string& line,
                std::int64_t nowUtcMicros);

// Rebuilds the stored records through the schema into the export file;
// false when nothing valid was found or the export name is not a file.
bool writeExport(const platform::UniqueFd& folder, std::int64_t nowUtcMicros);

}  // namespace orvane::session::diagnostic_files
