// The error types every room throws. Each names its category with errorType(),
// which the diagnostic log records instead of the message, and has the text
// form that callers match on (toString(), also what()).
#pragma once

#include <chrono>
#include <exception>
#include <optional>
#include <string>

#include "core/value.h"

namespace orvane {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  virtual std::string errorType() const = 0;
  virtual std::string toString() const = 0;
  const char* what() const noexcept override;

 private:
  std::string message_;
  mutable std::string what_;
};

// "FormatException: <message>"
class FormatException : public Exception {
 public:
  explicit FormatException(std::string message, std::optional<Value> source = std::nullopt)
      : Exception(std::move(message)), source_(std::move(source)) {}
  const std::optional<Value>& source() const { return source_; }
  std::string errorType() const override { return "FormatException"; }
  std::string toString() const override { return "FormatException: " + message(); }

 private:
  std::optional<Value> source_;
};

// The single error of every wire reader. "ProtocolFormatException: <message>"
class ProtocolFormatException : public FormatException {
 public:
  using FormatException::FormatException;
  std::string errorType() const override { return "ProtocolFormatException"; }
  std::string toString() const override { return "ProtocolFormatException: " + message(); }
};

// Misuse of an object. "Bad state: <message>"
class StateError : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "StateError"; }
  std::string toString() const override { return "Bad state: " + message(); }
};

// A bad argument, range and index errors included. "Invalid argument(s): <message>"
class ArgumentError : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "ArgumentError"; }
  std::string toString() const override { return "Invalid argument(s): " + message(); }
};

// "Unsupported operation: <message>"
class UnsupportedError : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "UnsupportedError"; }
  std::string toString() const override { return "Unsupported operation: " + message(); }
};

// An asynchronous wait that ran out. "TimeoutException after 0:00:12.000000: <message>"
// when the duration is known, "TimeoutException: <message>" otherwise.
class TimeoutException : public Exception {
 public:
  explicit TimeoutException(std::string message,
                            std::optional<std::chrono::microseconds> duration = std::nullopt)
      : Exception(std::move(message)), duration_(duration) {}
  const std::optional<std::chrono::microseconds>& duration() const { return duration_; }
  std::string errorType() const override { return "TimeoutException"; }
  std::string toString() const override;

 private:
  std::optional<std::chrono::microseconds> duration_;
};

// A network failure below TLS. "SocketException: <message>"
class SocketException : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "SocketException"; }
  std::string toString() const override { return "SocketException: " + message(); }
};

// A TLS failure. "HandshakeException: <message>"
class HandshakeException : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "HandshakeException"; }
  std::string toString() const override { return "HandshakeException: " + message(); }
};

// "FileSystemException: <message>, path = '<path>'" (the path part only when set)
class FileSystemException : public Exception {
 public:
  explicit FileSystemException(std::string message, std::string path = {})
      : Exception(std::move(message)), path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::string errorType() const override { return "FileSystemException"; }
  std::string toString() const override;

 private:
  std::string path_;
};

// An error answered by the other side of a channel.
// "PlatformException(<code>, <message>, <details>, null)": a missing message
// or details prints null, text details print as they are.
class PlatformException : public Exception {
 public:
  PlatformException(std::string code, std::optional<std::string> message = std::nullopt,
                    Value details = {})
      : Exception(message.value_or("")),
        code_(std::move(code)),
        platformMessage_(std::move(message)),
        details_(std::move(details)) {}
  const std::string& code() const { return code_; }
  const std::optional<std::string>& platformMessage() const { return platformMessage_; }
  const Value& details() const { return details_; }
  std::string errorType() const override { return "PlatformException"; }
  std::string toString() const override;

 private:
  std::string code_;
  std::optional<std::string> platformMessage_;
  Value details_;
};

// A call to a channel that nothing handles. "MissingPluginException(<message>)"
class MissingPluginException : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "MissingPluginException"; }
  std::string toString() const override { return "MissingPluginException(" + message() + ")"; }
};

// The category name of any caught exception: errorType() for ours,
// "ArgumentError" for the standard library's invalid-argument and range
// errors, "unknown" for anything else.
std::string errorTypeOf(const std::exception_ptr& error);
// The text form of any caught exception: toString() for ours, what() for other
// standard exceptions, "unknown error" otherwise.
std::string errorTextOf(const std::exception_ptr& error);

}  // namespace orvane
