/*
 * Converts an HTTP date in any of its three standard layouts to microseconds since the Unix epoch,
 * in UTC. Each layout has a parser that walks a Cursor over the text; a mismatch sticks, so a
 * parser runs straight through and checks for success once at the end. parseHttpDate takes the
 * first layout that fits the whole text, and only then checks the ranges.
 */
#include "platform/http_date.h"

#include <array>
#include <chrono>

namespace orvane::platform {
namespace {

constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays{"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                    "Friday", "Saturday", "Sunday"};

// Reads the text piece by piece; any mismatch leaves it failed.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return text_.empty(); }

  void literal(std::string_view expected) {
    if (ok_ && text_.starts_with(expected)) {
      text_.remove_prefix(expected.size());
    } else {
      ok_ = false;
    }
  }

  // Takes exactly this many digits: "94" gives 9 * 10 + 4 = 94, while "9 " fails. The 0 returned
  // on failure looks like a real value, so ok() must be checked before use.
  int number(std::size_t digits) {
    int value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
      if (!ok_ || text_.empty() || text_[0] < '0' || text_[0] > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (text_[0] - '0');
      text_.remove_prefix(1);
    }
    return value;
  }

  // Returns the index of the first name that starts the remaining text. Matching is
  // case-sensitive, and a failure also returns 0.
  template <std::size_t N>
  int oneOf(const std::array<std::string_view, N>& names) {
    for (std::size_t i = 0; i < N && ok_; ++i) {
      if (text_.starts_with(names[i])) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }

 private:
  std::string_view text_;
  bool ok_ = true;
};

struct Parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

void readTime(Cursor& cursor, Parts& parts) {
  parts.hour = cursor.number(2);
  cursor.literal(":");
  parts.minute = cursor.number(2);
  cursor.literal(":");
  parts.second = cursor.number(2);
}

// Sun, 06 Nov 1994 08:49:37 GMT
std::optional<Parts> imfFixdate(std::string_view text) {
  Cursor cursor(text);
  Parts parts;
  // The weekday must be a known name, but its index is dropped and not compared with the date.
  cursor.oneOf(kDays);
  cursor.literal(", ");
  parts.day = cursor.number(2);
  cursor.literal(" ");
  parts.month = cursor.oneOf(kMonths) + 1;
  cursor.literal(" ");
  parts.year = cursor.number(4);
  cursor.literal(" ");
  readTime(cursor, parts);
  cursor.literal(" GMT");
  if (!cursor.ok() || !cursor.atEnd()) return std::nullopt;
  return parts;
}

// Sunday, 06-Nov-94 08:49:37 GMT
std::optional<Parts> rfc850(std::string_view text) {
  Cursor cursor(text);
  Parts parts;
  cursor.oneOf(kLongDays);
  cursor.literal(", ");
  parts.day = cursor.number(2);
  cursor.literal("-");
  parts.month = cursor.oneOf(kMonths) + 1;
  cursor.literal("-");
  const int year = cursor.number(2);
  // Two-digit years split at 70: 94 becomes 1994, 70 becomes 1970 and 69 becomes 2069.
  parts.year = year < 70 ? 2000 + year : 1900 + year;
  cursor.literal(" ");
  readTime(cursor, parts);
  cursor.literal(" GMT");
  if (!cursor.ok() || !cursor.atEnd()) return std::nullopt;
  return parts;
}

// Sun Nov  6 08:49:37 1994
std::optional<Parts> asctime(std::string_view text) {
  Cursor cursor(text);
  Parts parts;
  cursor.oneOf(kDays);
  cursor.literal(" ");
  parts.month = cursor.oneOf(kMonths) + 1;
  cursor.literal(" ");
  // Index 8 is the first day column, as in "Sun Nov  6", where a one-digit day is padded with a
  // space.
  if (text.size() > 8 && text[8] == ' ') {
    cursor.literal(" ");
    parts.day = cursor.number(1);
  } else {
    parts.day = cursor.number(2);
  }
  cursor.literal(" ");
  readTime(cursor, parts);
  cursor.literal(" ");
  parts.year = cursor.number(4);
  if (!cursor.ok() || !cursor.atEnd()) return std::nullopt;
  return parts;
}

}  // namespace

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  auto parts = imfFixdate(text);
  if (!parts) parts = rfc850(text);
  if (!parts) parts = asctime(text);
  // Second 60 is let through for leap seconds; the sum below carries it into the next minute.
  if (!parts || parts->hour > 23 || parts->minute > 59 || parts->second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{year(parts->year), month(static_cast<unsigned>(parts->month)),
                            day(static_cast<unsigned>(parts->day))};
  // Catches days that the month lacks, such as 31 April or 29 February 1995.
  if (!date.ok()) {
    return std::nullopt;
  }
  // 6 November 1994 is day 9075, so 08:49:37 gives 9075 * 86400 + 31777 = 784111777 seconds,
  // returned as 784111777000000.
  const auto time =
      sys_days(date) + hours(parts->hour) + minutes(parts->minute) + seconds(parts->second);
  return duration_cast<microseconds>(time.time_since_epoch()).count();
}

}  // namespace orvane::platform
