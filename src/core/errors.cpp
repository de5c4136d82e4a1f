/*
 * Builds the text forms of the error types and classifies caught exceptions. The two free
 * functions rethrow an exception_ptr and let the catch clauses select by type, which gives callers
 * a category or a text without knowing the concrete class.
 */
#include "core/errors.h"

#include <cinttypes>
#include <cstdio>
#include <stdexcept>

namespace orvane {

namespace {

// A duration as H:MM:SS.ffffff, hours unpadded, with a leading "-" when
// negative.
std::string formatDuration(std::chrono::microseconds duration) {
  const std::int64_t count = duration.count();
  // Unsigned arithmetic keeps the most negative count from overflowing.
  const std::uint64_t magnitude =
      count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
  constexpr std::uint64_t kSecond = 1000000;
  char text[64];
  std::snprintf(text, sizeof text, "%s%" PRIu64 ":%02" PRIu64 ":%02" PRIu64 ".%06" PRIu64,
                count < 0 ? "-" : "", magnitude / (3600 * kSecond), magnitude / (60 * kSecond) % 60,
                magnitude / kSecond % 60, magnitude % kSecond);
  return text;
}

}  // namespace

const char* Exception::what() const noexcept {
  // The text is built on first use, since toString() is virtual and the base constructor cannot
  // reach the derived version. Storing it keeps the returned pointer valid while the exception
  // lives. Building it may throw, which must not leave a noexcept function, hence the fixed
  // fallback.
  if (what_.empty()) {
    try {
      what_ = toString();
    } catch (...) {
      return "orvane::Exception";
    }
  }
  return what_.c_str();
}

std::string TimeoutException::toString() const {
  std::string text = "TimeoutException";
  if (duration_) text += " after " + formatDuration(*duration_);
  return text + ": " + message();
}

std::string FileSystemException::toString() const {
  // With no message the path follows the type name directly; with neither, the name stands alone.
  if (message().empty()) {
    return path_.empty() ? "FileSystemException" : "FileSystemException: " + path_;
  }
  std::string text = "FileSystemException: " + message();
  if (!path_.empty()) text += ", path = '" + path_ + "'";
  return text;
}

std::string PlatformException::toString() const {
  return "PlatformException(" + code_ + ", " + platformMessage_.value_or("null") + ", " +
         (details_.isNull() ? std::string("null")
          : details_.isString() ? details_.asString()
                                : details_.describe()) +
         ", null)";
}

std::string errorTypeOf(const std::exception_ptr& error) {
  // Rethrowing a null exception_ptr is undefined, so null is answered first.
  if (!error) return "unknown";
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.errorType();
  } catch (const std::invalid_argument&) {
    return "ArgumentError";
  } catch (const std::out_of_range&) {
    return "ArgumentError";
  } catch (...) {
    return "unknown";
  }
}

std::string errorTextOf(const std::exception_ptr& error) {
  if (!error) return "unknown error";
  try {
    // Exception derives from std::exception, so its clause has to come first to be reached.
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.toString();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

}  // namespace orvane
