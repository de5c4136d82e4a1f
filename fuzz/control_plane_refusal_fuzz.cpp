// A refusal as the control-plane client reads it: the first line names the
// call (control_plane_input.h), the second is the status and the reason
// phrase ("503 Service Unavailable"), every further line up to an empty one
// is a header ("Retry-After: 120"), and the rest is the body. The headers'
// dates are also read on their own.
#include <chrono>

#include "control_plane_input.h"
#include "named_reader_input.h"
#include "platform/http_date.h"
#include "scripted_input.h"

namespace {

using orvane::fuzz::require;
using orvane::fuzz::control_plane::ControlPlaneException;
using orvane::platform::HttpResponseHead;
using orvane::platform::parseHttpDate;

struct Refusal {
  HttpResponseHead head;
  std::string_view body;
};

std::optional<Refusal> refusalOf(std::string_view text) {
  std::size_t end = text.find('\n');
  const auto statusLine = orvane::fuzz::httpAnswerOf(text.substr(0, end));
  if (!statusLine) return std::nullopt;
  Refusal refusal{{statusLine->status, std::string(statusLine->body), {}, {}}, {}};
  while (end != std::string_view::npos) {
    text.remove_prefix(end + 1);
    end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (line.empty()) {
      if (end != std::string_view::npos) refusal.body = text.substr(end + 1);
      break;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    refusal.head.headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  refusal.head.contentLength = refusal.body.size();
  return refusal;
}

// The IMF-fixdate of a time that parseHttpDate gave.
std::string imfFixdate(std::int64_t micros) {
  using namespace std::chrono;
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const sys_seconds time{duration_cast<seconds>(microseconds(micros))};
  const sys_days midnight = floor<days>(time);
  const year_month_day date(midnight);
  const hh_mm_ss clock(time - midnight);
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02ld:%02ld:%02ld GMT",
                kDays[weekday(midnight).c_encoding()], static_cast<unsigned>(date.day()),
                kMonths[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return text;
}

// A date read is a whole second of the years 0 to 9999 and reads the same
// when written again.
void readDate(std::string_view text) {
  const auto micros = parseHttpDate(text);
  if (!micros) return;
  require(*micros % 1'000'000 == 0);
  require(*micros >= -62'167'219'200'000'000 && *micros < 253'402'300'800'000'000);
  require(parseHttpDate(imfFixdate(*micros)) == micros);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = orvane::fuzz::namedReaderInput(data, size);
  if (!input) return 0;
  const auto refusal = refusalOf(input->bytes);
  if (!refusal) return 0;
  for (const auto& header : refusal->head.headers) readDate(header.value);
  const auto body = refusal->body.empty() ? std::nullopt : orvane::fuzz::decodeJson(refusal->body);
  const bool object = body && body->isMap();
  orvane::fuzz::control_plane::answerCall(
      input->reader, refusal->head, refusal->body, [&](const ControlPlaneException& exception) {
        require(exception.statusCode() == refusal->head.statusCode);
        require(object || exception.error() == refusal->head.reasonPhrase);
        if (const auto delay = exception.retryAfter()) require(delay->count() >= 0);
      });
  return 0;
}
