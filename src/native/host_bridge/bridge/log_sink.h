// Where the bridge writes its diagnostic lines.
#pragma once

#include <string>

namespace orvane::native {

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One line, without its line break. May be called from any thread.
  virtual void write(const std::string& line) = 0;
};

// Standard error, a line at a time.
class StandardErrorSink final : public LogSink {
 public:
  void write(const std::string& line) override;
};

}  // namespace orvane::native
