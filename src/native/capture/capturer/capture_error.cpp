/*
 * Gives the capturer's error codes their fixed texts, passes them to the Exception base, and gets
 * a text back out of an exception pointer of whatever type it holds.
 */
#include "native/capture/capturer/capture_error.h"

namespace orvane::native::capture {
namespace {

const char* descriptionOf(CaptureError::Code code) {
  switch (code) {
    case CaptureError::sourceUnavailable:
      return "The selected source is no longer available.";
    case CaptureError::stopped:
      return "Window capture was stopped.";
    case CaptureError::timedOut:
      return "The selected source did not start in time.";
  }
  // Reached only for a number that is none of the enumerators.
  return "Window capture failed.";
}

}  // namespace

CaptureError::CaptureError(Code code) : Exception(descriptionOf(code)), code_(code) {}

std::string CaptureError::toString() const {
  return std::string(kCaptureErrorDomain) + " " + std::to_string(static_cast<int>(code_)) + ": " + message();
}

std::exception_ptr captureError(CaptureError::Code code) { return std::make_exception_ptr(CaptureError(code)); }

std::string describeCaptureError(const std::exception_ptr& error) {
  // std::rethrow_exception must not be given null, so no error yields an empty text.
  if (!error) return {};
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.message();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Window capture failed.";
}

}  // namespace orvane::native::capture
