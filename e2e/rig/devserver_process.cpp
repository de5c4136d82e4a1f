/*
 * Runs the control server as a child process and turns its console output into answers a test can
 * poll. The constructor blocks until the server prints its address. After that, the queries for a
 * code, a link or a 502 page first drain the waiting console lines through readConsole, which
 * keeps what it recognises in members. Orders to fail a request go the other way, through a file
 * named on the server's command line.
 */
#include "e2e/rig/devserver_process.h"

#include <fstream>
#include <stdexcept>

namespace orvane::e2e {

using namespace std::chrono_literals;

namespace {

constexpr const char* kBadGatewayFile = "bad-gateway";

}  // namespace

DevServerProcess::DevServerProcess(const std::string& executable, const std::filesystem::path& stateFolder,
                                   const std::vector<std::string>& arguments)
    : stateFolder_(stateFolder) {
  std::vector<std::string> argv{executable, "--memory", "--port", "0", "--state", stateFolder.string(),
                                "--bad-gateway-file", (stateFolder / kBadGatewayFile).string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<platform::testing::ChildProcess>(argv);
  const std::string listening = "orvane-devserver listening on ";
  auto line = process_->waitForLine([&](const std::string& l) { return l.starts_with(listening); }, 60s);
  if (!line) throw std::runtime_error("the control server did not start: " + process_->report());
  origin_ = line->substr(listening.size());
}

void DevServerProcess::readConsole() {
  const std::string emailCode = "E-mail code for ";
  const std::string pairingLink = "Pairing link for ";
  while (auto line = process_->readLine(0ms)) {
    if (line->starts_with("Answered ") && line->ends_with(" with a proxy's 502 page")) answeredBadGateway_ = true;
    // "<what> for <whom>: <value>"; the value holds no ": ".
    const auto separator = line->rfind(": ");
    if (separator == std::string::npos) continue;
    if (line->starts_with(emailCode)) {
      // With "E-mail code for ann: 42" the prefix is 16 characters and the separator is at 19, so
      // the key is "ann" and the value starts at 21, "42". A newer code for the same key replaces
      // the older one.
      codes_[line->substr(emailCode.size(), separator - emailCode.size())] = line->substr(separator + 2);
    } else if (line->starts_with(pairingLink)) {
      latestLink_ = line->substr(separator + 2);
    }
  }
}

std::optional<std::string> DevServerProcess::emailCode(const std::string& email) {
  readConsole();
  auto code = codes_.find(email);
  if (code == codes_.end()) return std::nullopt;
  return code->second;
}

std::optional<std::string> DevServerProcess::latestPairingLink() {
  readConsole();
  return latestLink_;
}

void DevServerProcess::failNextRequestUnder(const std::string& prefix) {
  // Renamed into place, so that the server never reads half a prefix.
  const std::filesystem::path written = stateFolder_ / "bad-gateway.new";
  // The temporary stream closes at the end of this statement, so the prefix is fully written
  // before the rename.
  std::ofstream(written) << prefix << "\n";
  std::filesystem::rename(written, stateFolder_ / kBadGatewayFile);
}

bool DevServerProcess::answeredBadGateway() {
  readConsole();
  return answeredBadGateway_;
}

std::optional<std::string> DevServerProcess::ended() {
  if (process_->running()) return std::nullopt;
  return process_->report();
}

}  // namespace orvane::e2e
