// The capturer's own errors and the description text of any capture error.
#pragma once

#include <exception>
#include <string>

#include "core/errors.h"

namespace orvane::native::capture {

inline constexpr const char* kCaptureErrorDomain = "Pellidor.X11Capture";

// Errors of domain "Pellidor.X11Capture"; the message is the description.
class CaptureError : public Exception {
 public:
  enum Code : int {
    // The window or display is not in the shareable content.
    sourceUnavailable = 1,
    // The operation was superseded, or the capturer stopped or failed first.
    stopped = 2,
    // The operation did not complete within its watchdog.
    timedOut = 3,
  };

  explicit CaptureError(Code code);
  Code code() const { return code_; }
  std::string errorType() const override { return "CaptureError"; }
  std::string toString() const override;

 private:
  Code code_;
};

std::exception_ptr captureError(CaptureError::Code code);

// The description text of an error, as channel replies carry it.
std::string describeCaptureError(const std::exception_ptr& error);

}  // namespace orvane::native::capture
