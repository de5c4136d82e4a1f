/*
 * Builds the exception from a decoded response. fromResponse takes the two texts from the body
 * through memberText and the delay from the headers through retryAfterDelay. A part that is
 * missing falls back or stays empty, so a response without a body still gives a usable exception.
 * The current time is passed in and not read here, which makes the delay depend on the arguments
 * alone.
 */
#include "session/control_plane/control_plane_exception.h"

#include <algorithm>
#include <charconv>

#include "core/json.h"
#include "core/text.h"
#include "platform/http_date.h"

namespace orvane::session {
namespace {

// 100 years of 365 days. The cap keeps the conversion from seconds to microseconds inside 64 bits:
// at the cap the product is about 3.2e15, while an uncapped count near the 64-bit limit would
// overflow.
constexpr std::int64_t kLongestRetrySeconds = 3'153'600'000;

std::optional<std::string> memberText(const ValueMap* body, std::string_view key) {
  if (body == nullptr) return std::nullopt;
  const Value& value = body->get(key);
  if (value.isNull()) return std::nullopt;
  if (const auto* text = value.ifString()) return *text;
  return toJson(value);
}

std::string_view trimAscii(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n";
  const auto start = text.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_last_not_of(kSpace) - start + 1);
}

}  // namespace

std::optional<std::chrono::microseconds> retryAfterDelay(const platform::HttpHeaders& headers,
                                                         std::int64_t nowUtcMicros) {
  const auto values = platform::headerValues(headers, "retry-after");
  if (values.size() != 1) {
    return std::nullopt;
  }
  const auto text = trimAscii(values[0]);
  if (text.empty()) {
    return std::nullopt;
  }
  // Digits alone mean seconds, so "-5" or "1.5" goes on to the date parser. A run of digits too
  // long for 64 bits gives no delay, while 9999999999 parses and is cut to the cap.
  if (std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc() || end != text.data() + text.size()) {
      return std::nullopt;
    }
    return std::chrono::seconds(std::min(seconds, kLongestRetrySeconds));
  }
  const auto date = platform::parseHttpDate(text);
  if (!date) {
    return std::nullopt;
  }
  // Measuring against the server's own "date" cancels any error of the local clock: a retry date
  // 30 seconds after it gives 30,000,000 microseconds whatever the time here. The local time
  // serves only when that header is absent; an unreadable one gives no delay.
  std::int64_t reference = nowUtcMicros;
  if (const auto dates = platform::headerValues(headers, "date"); !dates.empty()) {
    const auto parsed = platform::parseHttpDate(trimAscii(dates[0]));
    if (!parsed) {
      return std::nullopt;
    }
    reference = *parsed;
  }
  return std::chrono::microseconds(std::max<std::int64_t>(0, *date - reference));
}

ControlPlaneException ControlPlaneException::fromResponse(int statusCode,
                                                          const std::string& reasonPhrase,
                                                          const ValueMap* body,
                                                          const platform::HttpHeaders& headers,
                                                          std::int64_t nowUtcMicros) {
  // The reason phrase replaces only an absent or null "error"; an empty text in the body is kept.
  return ControlPlaneException(statusCode, memberText(body, "error").value_or(reasonPhrase),
                               memberText(body, "code"), retryAfterDelay(headers, nowUtcMicros));
}

std::string ControlPlaneException::toString() const {
  std::string text = "ControlPlaneException(" + std::to_string(statusCode_);
  if (code_) {
    text += ", " + *code_;
  }
  return text + "): " + error_;
}

}  // namespace orvane::session
