// The local control server in a child process, its state kept in memory,
// listening on loopback. Its console is read without blocking, so that the
// loop that talks to it keeps running while a test waits for a line.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"

namespace orvane::e2e {

class DevServerProcess {
 public:
  // Starts it with its certificate folder under stateFolder and the extra
  // arguments; throws std::runtime_error when it does not say where it
  // listens in time.
  DevServerProcess(const std::string& executable, const std::filesystem::path& stateFolder,
                   const std::vector<std::string>& arguments = {});

  const std::string& origin() const { return origin_; }
  // The throwaway certificate authority its certificate chains to.
  std::filesystem::path certificateAuthority() const { return stateFolder_ / "ca.pem"; }

  // The latest e-mail code printed for that address, reading what the
  // console holds now; none yet.
  std::optional<std::string> emailCode(const std::string& email);
  // The pairing link of the standby room opened last; none yet.
  std::optional<std::string> latestPairingLink();
  // Makes it answer the next request whose path starts with prefix as a
  // failing proxy would, with an HTML 502 page.
  void failNextRequestUnder(const std::string& prefix);
  // Whether it has answered a request so since it started.
  bool answeredBadGateway();
  // How it ended, with what it wrote, once it has; none while it runs.
  std::optional<std::string> ended();

 private:
  void readConsole();

  std::filesystem::path stateFolder_;
  std::unique_ptr<platform::testing::ChildProcess> process_;
  std::string origin_;
  std::map<std::string, std::string> codes_;
  std::optional<std::string> latestLink_;
  bool answeredBadGateway_ = false;
};

}  // namespace orvane::e2e
