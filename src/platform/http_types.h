// Plain HTTP values shared by the HTTP and WebSocket clients and their fakes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/loop.h"
#include "core/errors.h"

namespace orvane::platform {

struct HttpHeader {
  std::string name;
  std::string value;
  friend bool operator==(const HttpHeader&, const HttpHeader&) = default;
};
// In wire order; a name may occur more than once.
using HttpHeaders = std::vector<HttpHeader>;

// Every value of the header name (compared ignoring ASCII case), in order.
std::vector<std::string> headerValues(const HttpHeaders& headers, std::string_view name);
bool hasHeader(const HttpHeaders& headers, std::string_view name);

// The parts of an absolute "http", "https", "ws" or "wss" address. The
// target (path and query) is kept exactly as written: nothing is decoded or
// normalised, so "%2F" stays "%2F". The fragment is dropped.
struct HttpUrl {
  bool secure = false;     // https or wss
  std::string scheme;      // lower case
  std::string host;        // without brackets for IPv6 literals
  std::uint16_t port = 0;  // the scheme's default when absent
  std::string target;      // "/" when the address has no path
  bool explicitPort = false;

  // The Host header value: the host (bracketed when IPv6), and ":port" when
  // the port was written.
  std::string hostHeader() const;

  // ArgumentError for another scheme, user information, an empty host, a
  // bad port, or characters that cannot appear in a request line.
  static HttpUrl parse(std::string_view url);
};

// The stages of one exchange; each has its own deadline.
enum class HttpStage { resolve, connect, handshake, write, headers, body };
std::string_view httpStageName(HttpStage stage);

// Absolute deadlines on the loop's monotonic clock (Loop::now()). An absent
// deadline means the stage may take as long as it takes.
struct HttpStageDeadlines {
  std::optional<TimePoint> resolve;
  std::optional<TimePoint> connect;
  std::optional<TimePoint> handshake;
  std::optional<TimePoint> write;
  std::optional<TimePoint> headers;
  std::optional<TimePoint> body;

  // One deadline for every stage.
  static HttpStageDeadlines all(TimePoint deadline);
  std::optional<TimePoint> of(HttpStage stage) const;
};

// A malformed answer from the server. "HttpException: <message>"
class HttpException : public Exception {
 public:
  using Exception::Exception;
  std::string errorType() const override { return "HttpException"; }
  std::string toString() const override { return "HttpException: " + message(); }
};

// The body (declared or as read) is longer than the caller allows; raised
// before any byte beyond the cap is read.
class HttpBodyTooLargeException : public HttpException {
 public:
  HttpBodyTooLargeException(std::string message, std::uint64_t limit)
      : HttpException(std::move(message)), limit_(limit) {}
  std::uint64_t limit() const { return limit_; }
  std::string errorType() const override { return "HttpBodyTooLargeException"; }

 private:
  std::uint64_t limit_;
};

// The request was aborted by its cancellation token or by closing the
// client. A connection error: errorType() is "SocketException".
class ConnectionAbortedException : public SocketException {
 public:
  using SocketException::SocketException;
};

}  // namespace orvane::platform
