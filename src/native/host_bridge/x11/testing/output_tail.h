// Reads a helper program's standard output on a thread of its own as it
// comes and keeps only its end, for a failure message. A program whose
// output nobody reads blocks once the pipe is full (about 64 KB): a window
// manager that logs every change of the keyboard map would stop serving the
// display part-way through a test.
#pragma once

#include <mutex>
#include <string>
#include <thread>

#include "platform/files.h"

namespace orvane::native::x11::testing {

class OutputTail {
 public:
  explicit OutputTail(platform::UniqueFd output);
  // Stops reading; what the program writes afterwards stays in the pipe.
  ~OutputTail();
  OutputTail(const OutputTail&) = delete;
  OutputTail& operator=(const OutputTail&) = delete;

  // The end of what it has written so far.
  std::string text();

 private:
  void read();

  platform::UniqueFd output_;
  // Readable once the reader is to stop.
  platform::UniqueFd stop_;
  std::mutex mutex_;
  std::string tail_;
  std::thread reader_;
};

}  // namespace orvane::native::x11::testing
