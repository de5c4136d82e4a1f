// orvane-phone in a child process, with every line it has written kept in
// order, so that a test can wait for the next line of a kind and read back
// what happened when a step fails.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/async/loop.h"
#include "core/value.h"
#include "rtc/testing/phone_process.h"

namespace orvane::e2e {

class PhoneUnderTest {
 public:
  PhoneUnderTest(Loop& loop, std::vector<std::string> argv);

  void send(const ValueMap& line);

  // Lines of that type written since the mark (an index into lines()).
  std::vector<ValueMap> linesOf(const std::string& type, std::size_t from = 0) const;
  // The first line of that type since the mark that satisfies match.
  const ValueMap* find(const std::string& type, std::size_t from,
                       const std::function<bool(const ValueMap&)>& match = {}) const;
  std::size_t mark() const { return lines_.size(); }
  const std::vector<ValueMap>& lines() const { return lines_; }
  // Its last lines, for a failure message (of the periodic "frames" and
  // "availability" lines only the latest).
  std::string story(std::size_t last = 30) const;

 private:
  std::vector<ValueMap> lines_;
  std::unique_ptr<rtc::testing::PhoneProcess> process_;
};

}  // namespace orvane::e2e
