/*
 * Keeps the clock, the abort hooks and the diagnostic identity of one request. The creation time
 * is fixed once, so the remaining time and the elapsed time in the records count from the same
 * instant on the current loop's clock. The stages run by wait call cancel and recordStage here,
 * and a request ends with its hooks either run by cancel or dropped by finish.
 */
#include "session/control_plane/http_request_budget.h"

#include <boost/url/parse.hpp>
#include <cstdio>
#include <regex>

#include "platform/crypto.h"
#include "session/diagnostics/app_diagnostic_log.h"

namespace orvane::session {
namespace {

std::string randomRequestId() {
  std::string text;
  for (const auto byte : platform::secureRandomBytes(16)) {
    char digits[3];
    // Two digits per byte, zero-padded, so 10 becomes "0a" and 16 bytes always give 32 characters;
    // the third place holds the terminator.
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned>(byte));
    text += digits;
  }
  return text;
}

}  // namespace

std::shared_ptr<HttpRequestBudget> HttpRequestBudget::create(Duration budget, std::string method,
                                                             std::string_view address) {
  auto parsed = boost::urls::parse_uri_reference(address);
  if (!parsed) {
    throw FormatException("Invalid URI: " + parsed.error().message(), Value(std::string(address)));
  }
  auto route = routeOf(parsed->encoded_path());
  return std::shared_ptr<HttpRequestBudget>(
      new HttpRequestBudget(budget, std::move(method), std::move(route)));
}

// The records carry this class instead of the path, which keeps the ids in the path out of them.
// Each id pattern spans exactly one segment and case matters, so "/v1/pairings/p1/confirm" is
// "other".
std::string HttpRequestBudget::routeOf(std::string_view path) {
  static const std::regex kRemoteAccess("^/v1/devices/[^/]+/remote-access$");
  static const std::regex kConnectHost("^/v1/hosts/[^/]+/connect$");
  static const std::regex kJoinRoom("^/v1/pairings/[^/]+/rooms/current$");
  static const std::regex kPairingStatus("^/v1/pairings/[^/]+$");
  const std::string text(path);
  if (std::regex_match(text, kRemoteAccess)) return "remote-access";
  if (text == "/v1/hosts") return "hosts";
  if (std::regex_match(text, kConnectHost)) return "connect-host";
  if (std::regex_match(text, kJoinRoom)) return "join-room";
  if (std::regex_match(text, kPairingStatus)) return "pairing-status";
  if (text.ends_with("/credentials")) return "credentials";
  return "other";
}

HttpRequestBudget::HttpRequestBudget(Duration budget, std::string method, std::string route)
    : budget_(budget),
      requestMethod_(std::move(method)),
      requestRoute_(std::move(route)),
      requestId_(randomRequestId()),
      createdAt_(Loop::current().now()) {}

Duration HttpRequestBudget::remaining() const {
  return budget_ - (Loop::current().now() - createdAt_);
}

void HttpRequestBudget::onCancel(std::function<void()> hook) {
  if (cancelled_) {
    // Here a failing hook throws to the caller, unlike in cancel.
    hook();
    return;
  }
  hooks_.push_back(std::move(hook));
}

void HttpRequestBudget::cancel() {
  if (cancelled_) {
    return;
  }
  // The flag is set and the list moved out before any hook runs. A hook that calls cancel again
  // then returns at once, and one that adds a hook runs it directly instead of changing the list
  // during the loop.
  cancelled_ = true;
  auto hooks = std::move(hooks_);
  hooks_.clear();
  for (auto& hook : hooks) {
    try {
      hook();
    } catch (...) {
      // A hook that fails must not keep the others from aborting their work.
    }
  }
}

// Also releases what the hooks captured. The cancelled flag stays as it is, and a later cancel
// still sets it but finds nothing to run.
void HttpRequestBudget::finish() { hooks_.clear(); }

void HttpRequestBudget::response(int statusCode) {
  recordStage("response", "complete", statusCode);
}

void HttpRequestBudget::recordStage(std::string_view stage, std::string_view outcome,
                                    std::optional<int> statusCode) const {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(Loop::current().now() - createdAt_);
  ValueMap fields{
      {"requestId", requestId_},
      {"requestRoute", requestRoute_},
      {"requestMethod", requestMethod_},
      {"requestStage", stage},
      {"outcome", outcome},
      {"elapsedMs", static_cast<std::int64_t>(elapsed.count())},
  };
  if (statusCode) {
    fields.append("httpStatusCode", *statusCode);
  }
  AppDiagnosticLog::instance().record("stage", "control-request", fields);
}

TimeoutException HttpRequestBudget::timeoutError(std::string message) const {
  // Carries the whole budget, not the time that was left when the stage began.
  return TimeoutException(std::move(message),
                          std::chrono::duration_cast<std::chrono::microseconds>(budget_));
}

}  // namespace orvane::session
