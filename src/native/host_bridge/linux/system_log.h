// The system log of a Linux desktop: the systemd journal where it runs,
// standard error elsewhere (a session without systemd, a container).
#pragma once

#include <filesystem>
#include <memory>

#include "native/host_bridge/bridge/log_sink.h"

namespace orvane::native::linux_host {

// The socket the journal takes messages on while it runs.
inline const std::filesystem::path kJournalSocket = "/run/systemd/journal/socket";

// Lines as journal messages of informational priority. A line the journal
// refuses (it stopped meanwhile) goes to standard error.
class JournalSink final : public LogSink {
 public:
  void write(const std::string& line) override;

 private:
  StandardErrorSink fallback_;
};

// The journal when journalSocket is a socket, else standard error; decided
// once, when called.
std::shared_ptr<LogSink> systemLog(const std::filesystem::path& journalSocket = kJournalSocket);

}  // namespace orvane::native::linux_host
