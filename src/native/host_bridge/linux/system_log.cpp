/*
 * Chooses the sink with a single look at the socket; after that, a negative send result diverts
 * just the line concerned to the fallback.
 */
#include "native/host_bridge/linux/system_log.h"

#include <syslog.h>
#include <systemd/sd-journal.h>

namespace orvane::native::linux_host {

void JournalSink::write(const std::string& line) {
  if (sd_journal_send("MESSAGE=%s", line.c_str(), "PRIORITY=%i", LOG_INFO, nullptr) < 0) fallback_.write(line);
}

std::shared_ptr<LogSink> systemLog(const std::filesystem::path& journalSocket) {
  // With an error code the check yields false for a missing path instead of throwing.
  std::error_code error;
  if (std::filesystem::is_socket(journalSocket, error)) return std::make_shared<JournalSink>();
  return std::make_shared<StandardErrorSink>();
}

}  // namespace orvane::native::linux_host
