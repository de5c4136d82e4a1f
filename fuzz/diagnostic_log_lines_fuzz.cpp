// The diagnostic log's files as the export reads them back: the input is
// one day's log file; every line the export keeps must be a record the
// schema keeps as it stands.
#include <fstream>

#include "core/json.h"
#include "scratch_folder.h"
#include "session/diagnostics/app_diagnostic_log.h"
#include "session/diagnostics/diagnostic_log_files.h"
#include "session/diagnostics/diagnostic_schema.h"

namespace {

using orvane::fuzz::require;
using orvane::session::AppDiagnosticLog;
namespace files = orvane::session::diagnostic_files;

// 2026-03-02 12:00 UTC, in microseconds.
constexpr std::int64_t kNow = 1'772'452'800'000'000;

void requireKeptAsItStands(const std::string& line) {
  const orvane::Value record = orvane::parseJson(line);
  const auto again = orvane::session::sanitizeDiagnosticEnvelope(record);
  require(again && orvane::Value(*again) == record && orvane::toJson(record) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto& folder = orvane::fuzz::scratchFolder();
  const std::string logName = "diagnostic-" + files::utcDay(kNow) + "-000000.log";
  orvane::fuzz::writeScratchFile(logName, data, size);
  const auto handle = orvane::platform::openOwnDirectory(folder, true);
  bool exported = false;
  try {
    exported = files::writeExport(handle, kNow);
  } catch (const orvane::FormatException&) {
  }
  if (exported) {
    std::ifstream in(folder / AppDiagnosticLog::kExportFileName, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) requireKeptAsItStands(line);
  }
  std::filesystem::remove(folder / logName);
  std::filesystem::remove(folder / AppDiagnosticLog::kExportFileName);
  return 0;
}
