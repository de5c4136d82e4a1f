// A phone peer in a child process that speaks the phone simulator's JSON
// lines (tools/phone/phone_peer.h) on its standard input and output:
// orvane-phone or the browser phone. Lines it writes are parsed and handed
// to the loop; a line that is not a JSON object becomes an "error" line.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/async/loop.h"
#include "core/value.h"
#include "platform/testing/child_process.h"

namespace orvane::rtc::testing {

class PhoneProcess {
 public:
  using Output = std::function<void(const ValueMap& line)>;

  // Starts argv[0] (looked up in PATH) with the arguments; its standard
  // error goes to the test's. FileSystemException when it cannot start.
  PhoneProcess(Loop& loop, std::vector<std::string> argv, Output output);
  // Asks it to quit, then ends it after a grace period.
  ~PhoneProcess();
  PhoneProcess(const PhoneProcess&) = delete;
  PhoneProcess& operator=(const PhoneProcess&) = delete;

  void send(const ValueMap& line);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  platform::testing::ChildProcess process_;
  std::thread reader_;
};

}  // namespace orvane::rtc::testing
