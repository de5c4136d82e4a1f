/*
 * Talks to a child process in lines of JSON: a thread reads its output and posts each complete
 * line to the loop, where it is parsed and handed to the callback. The callback sits behind a
 * mutex and is cleared first on destruction, so that lines still queued find none to call. The
 * loop is held by plain pointer and must outlive the object.
 */
#include "rtc/testing/phone_process.h"

#include <unistd.h>

#include <chrono>
#include <mutex>

#include "core/errors.h"
#include "core/json.h"

namespace orvane::rtc::testing {

// What the reader thread and the loop share; the output is dropped when
// the process object goes away.
struct PhoneProcess::Shared {
  Loop* loop;
  std::mutex mutex;
  Output output;
};

PhoneProcess::PhoneProcess(Loop& loop, std::vector<std::string> argv, Output output)
    : shared_(std::make_shared<Shared>()), process_(argv, {.pipeInput = true}) {
  shared_->loop = &loop;
  shared_->output = std::move(output);
  reader_ = std::thread([shared = shared_, phoneOutput = process_.takeOutput()] {
    const int fd = phoneOutput.get();
    std::string pending;
    char buffer[65536];
    for (;;) {
      const auto n = read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      // A read can end in mid-line; the rest waits in pending for the next one. An unfinished last
      // line is dropped.
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string text = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        shared->loop->post([shared, text = std::move(text)] {
          ValueMap line;
          try {
            const Value parsed = parseJson(text);
            if (!parsed.isMap()) throw FormatException("not a JSON object");
            line = parsed.asMap();
          } catch (const std::exception& error) {
            line = ValueMap{{"type", "error"}, {"message", "unreadable line from the phone: " + text.substr(0, 200)}};
          }
          Output output;
          {
            // Copied out so that the callback runs without the lock held.
            std::lock_guard lock(shared->mutex);
            output = shared->output;
          }
          if (output) output(line);
        });
      }
    }
  });
}

PhoneProcess::~PhoneProcess() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->output = nullptr;
  }
  send(ValueMap{{"type", "quit"}});
  process_.closeInput();
  process_.waitForExit(std::chrono::seconds(5));
  process_.stop();
  // The reader ends only when read reports end of file or an error, so the child is stopped before
  // the join.
  reader_.join();
}

void PhoneProcess::send(const ValueMap& line) {
  // A phone that has gone shows in what it said last.
  process_.write(toJson(Value(line)) + "\n");
}

}  // namespace orvane::rtc::testing
