#include "core/json.h"

#include <algorithm>
#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "core/errors.h"
#include "core/text.h"

namespace orvane {

namespace {

namespace bj = boost::json;

std::string_view view(bj::string_view s) { return {s.data(), s.size()}; }

// A piece of input quoted in an error message, cut short so that a huge
// text does not make a huge message.
std::string excerpt(std::string_view text) {
  constexpr std::size_t kLimit = 40;
  if (text.size() <= kLimit) return std::string(text);
  // Cut before a continuation byte's character, not inside it.
  std::size_t cut = kLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// True when a JSON number whose magnitude is not zero lies below 1: the
// power of ten of its first significant digit plus its exponent is negative.
// Only asked of numbers outside the double range, to tell underflow from
// overflow.
bool isBelowOne(std::string_view number) {
  if (!number.empty() && number.front() == '-') number.remove_prefix(1);
  const std::size_t exponentAt = number.find_first_of("eE");
  const std::string_view mantissa = number.substr(0, exponentAt);
  const std::size_t pointAt = mantissa.find('.');
  const std::size_t integerDigits = pointAt == std::string_view::npos ? mantissa.size() : pointAt;
  const std::size_t firstDigit = mantissa.find_first_of("123456789");
  if (firstDigit == std::string_view::npos) return true;
  std::int64_t power = static_cast<std::int64_t>(integerDigits) -
                       static_cast<std::int64_t>(firstDigit) - (firstDigit > integerDigits ? 0 : 1);
  if (exponentAt == std::string_view::npos) return power < 0;
  std::string_view exponent = number.substr(exponentAt + 1);
  bool negative = false;
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) {
    negative = exponent.front() == '-';
    exponent.remove_prefix(1);
  }
  // Saturate: any exponent beyond a billion decides the answer alone.
  std::int64_t magnitude = 0;
  for (const char c : exponent) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (c - '0'), 1'000'000'000);
  }
  power += negative ? -magnitude : magnitude;
  return power < 0;
}

// The double nearest the number's text. The parser's own conversion can be
// one ulp off, so the text is converted again here.
double readDouble(std::string_view number) {
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error == std::errc::result_out_of_range) {
    if (!isBelowOne(number)) {
      throw FormatException("Number out of the double range: " + excerpt(number));
    }
    return number.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc() || end != number.data() + number.size()) {
    throw FormatException("Invalid number: " + excerpt(number));
  }
  return value;
}

// Builds the Value while the SAX parser walks the text; refuses what the
// parser itself allows but the wire does not (duplicate keys, deep nesting,
// numbers beyond the double range).
//
// Members and elements wait on one flat stack until their container closes,
// which then takes them with a single allocation of the exact size. The
// stack lives as long as the thread, so a parse allocates only what the
// resulting Value holds.
class ValueBuilder {
 public:
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  explicit ValueBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {
    thread_local Scratch kept;
    // A parse inside a parse (nothing does one) gets stacks of its own.
    if (kept.lent) {
      owned_ = std::make_unique<Scratch>();
      scratch_ = owned_.get();
    } else {
      kept.lent = true;
      scratch_ = &kept;
    }
  }
  ~ValueBuilder() {
    scratch_->members.clear();
    scratch_->frames.clear();
    // A huge text's stack is not kept for the thread's lifetime.
    if (scratch_->members.capacity() > kKeptMembers) std::vector<Member>().swap(scratch_->members);
    if (scratch_->frames.capacity() > kKeptMembers) std::vector<Frame>().swap(scratch_->frames);
    scratch_->lent = false;
  }
  ValueBuilder(const ValueBuilder&) = delete;
  ValueBuilder& operator=(const ValueBuilder&) = delete;

  Value take() { return std::move(root_); }

  bool on_document_begin(bj::error_code&) { return true; }
  bool on_document_end(bj::error_code&) { return true; }

  bool on_array_begin(bj::error_code&) {
    open(false);
    return true;
  }
  bool on_array_end(std::size_t, bj::error_code&) {
    const std::size_t start = scratch_->frames.back().start;
    ValueList list;
    list.reserve(scratch_->members.size() - start);
    for (auto it = scratch_->members.begin() + static_cast<std::ptrdiff_t>(start); it != scratch_->members.end(); ++it) {
      list.push_back(std::move(it->second));
    }
    close(start, std::move(list));
    return true;
  }
  bool on_object_begin(bj::error_code&) {
    open(true);
    return true;
  }
  bool on_object_end(std::size_t, bj::error_code&) {
    const std::size_t start = scratch_->frames.back().start;
    const auto first = scratch_->members.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<ValueMap::Entry> entries(std::make_move_iterator(first),
                                         std::make_move_iterator(scratch_->members.end()));
    close(start, ValueMap::fromDistinctEntries(std::move(entries)));
    return true;
  }

  bool on_string_part(bj::string_view part, std::size_t, bj::error_code&) {
    text_.append(view(part));
    return true;
  }
  bool on_string(bj::string_view part, std::size_t, bj::error_code&) {
    if (text_.empty()) {
      add(std::string(view(part)));
    } else {
      text_.append(view(part));
      add(std::move(text_));
      text_.clear();
    }
    return true;
  }
  bool on_key_part(bj::string_view part, std::size_t, bj::error_code&) {
    text_.append(view(part));
    return true;
  }
  bool on_key(bj::string_view part, std::size_t, bj::error_code&) {
    if (text_.empty()) {
      addKey(view(part));
    } else {
      text_.append(view(part));
      addKey(text_);
      text_.clear();
    }
    return true;
  }

  bool on_number_part(bj::string_view part, bj::error_code&) {
    number_.append(view(part));
    return true;
  }
  bool on_int64(std::int64_t value, bj::string_view, bj::error_code&) {
    number_.clear();
    add(value);
    return true;
  }
  bool on_uint64(std::uint64_t, bj::string_view last, bj::error_code&) { return onDouble(last); }
  bool on_double(double, bj::string_view last, bj::error_code&) { return onDouble(last); }

  bool on_bool(bool value, bj::error_code&) {
    add(value);
    return true;
  }
  bool on_null(bj::error_code&) {
    add(nullptr);
    return true;
  }
  // Comments are disabled in the parse options; these are never called.
  bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
  bool on_comment(bj::string_view, bj::error_code&) { return true; }

 private:
  // A member's key (empty in arrays) and value.
  using Member = ValueMap::Entry;
  struct Frame {
    std::size_t start = 0;  // the container's first member on the stack
    bool isMap = false;
    // Built once an object grows past kLinearKeyLimit members.
    std::unordered_set<std::string> keys;
  };
  // The stacks, kept by the thread between parses.
  struct Scratch {
    std::vector<Member> members;
    std::vector<Frame> frames;
    bool lent = false;
  };
  static constexpr std::size_t kKeptMembers = 1024;

  // Small objects, the usual wire record, are searched in place; a hash set
  // is built only once an object grows past a few dozen members.
  static constexpr std::size_t kLinearKeyLimit = 32;
  bool isDuplicateKey(Frame& frame, std::string_view key) {
    const auto first = scratch_->members.begin() + static_cast<std::ptrdiff_t>(frame.start);
    const std::size_t count = scratch_->members.size() - frame.start;
    if (count < kLinearKeyLimit) {
      return std::any_of(first, scratch_->members.end(), [&](const Member& member) { return member.first == key; });
    }
    if (frame.keys.empty()) {
      for (auto it = first; it != scratch_->members.end(); ++it) frame.keys.insert(it->first);
    }
    return !frame.keys.emplace(key).second;
  }

  // The member waits on the stack for its value (which may be a container
  // built above it).
  void addKey(std::string_view key) {
    if (isDuplicateKey(scratch_->frames.back(), key)) {
      throw FormatException("Duplicate key \"" + excerpt(key) + "\"");
    }
    scratch_->members.emplace_back(std::piecewise_construct, std::forward_as_tuple(key.data(), key.size()),
                                   std::forward_as_tuple());
  }

  bool onDouble(bj::string_view last) {
    if (number_.empty()) {
      add(readDouble(view(last)));
    } else {
      number_.append(view(last));
      add(readDouble(number_));
      number_.clear();
    }
    return true;
  }

  void open(bool isMap) {
    if (scratch_->frames.size() >= maxDepth_) {
      throw FormatException("JSON nesting is deeper than " + std::to_string(maxDepth_) + " levels");
    }
    Frame& frame = scratch_->frames.emplace_back();
    frame.start = scratch_->members.size();
    frame.isMap = isMap;
  }

  template <typename Container>
  void close(std::size_t start, Container container) {
    scratch_->members.erase(scratch_->members.begin() + static_cast<std::ptrdiff_t>(start), scratch_->members.end());
    scratch_->frames.pop_back();
    add(std::move(container));
  }

  // Builds the value in its place on the stack.
  template <typename T>
  void add(T&& value) {
    if (scratch_->frames.empty()) {
      root_ = Value(std::forward<T>(value));
      return;
    }
    if (scratch_->frames.back().isMap) {
      scratch_->members.back().second = Value(std::forward<T>(value));
    } else {
      scratch_->members.emplace_back(std::string(), std::forward<T>(value));
    }
  }

  std::size_t maxDepth_;
  std::unique_ptr<Scratch> owned_;
  Scratch* scratch_ = nullptr;
  std::string text_;
  std::string number_;
  Value root_;
};

std::size_t firstInvalidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8CodePoint cp = decodeUtf8(text.substr(i));
    if (cp.length == 0) return i;
    i += cp.length;
  }
  return i;
}

bool isHighSurrogateEscape(std::string_view escape) {
  return escape.size() == 6 && escape[0] == '\\' && escape[1] == 'u' &&
         (escape[2] == 'd' || escape[2] == 'D') &&
         std::string_view("89abAB").find(escape[3]) != std::string_view::npos;
}

// The parser reports a high surrogate escape without its low half as a
// plain syntax error just after it (or after the backslash that follows).
bool followsHighSurrogateEscape(std::string_view text, std::size_t offset) {
  if (offset >= 6 && isHighSurrogateEscape(text.substr(offset - 6, 6))) return true;
  return offset >= 7 && text[offset - 1] == '\\' &&
         isHighSurrogateEscape(text.substr(offset - 7, 6));
}

[[noreturn]] void failParse(std::string_view text, const bj::error_code& error,
                            std::size_t offset) {
  std::string reason;
  if (!isValidUtf8(text)) {
    reason = "Invalid UTF-8";
    offset = firstInvalidUtf8(text);
  } else if (!error) {
    reason = "Unexpected content after the JSON value";
  } else if (error == bj::error::incomplete) {
    reason = "Unexpected end of input";
  } else if (error == bj::error::illegal_leading_surrogate ||
             error == bj::error::illegal_trailing_surrogate ||
             error == bj::error::expected_utf16_escape ||
             (error == bj::error::syntax && followsHighSurrogateEscape(text, offset))) {
    reason = "Unpaired UTF-16 surrogate escape";
  } else if (error == bj::error::expected_hex_digit) {
    reason = "Invalid \\u escape";
  } else if (error == bj::error::exponent_overflow) {
    reason = "Number out of the double range";
  } else if (error == bj::error::syntax) {
    reason = "Unexpected character";
  } else {
    reason = error.message();
  }
  throw FormatException(reason + " (at offset " + std::to_string(offset) + ")");
}

// The ECMAScript presentation of a double from its shortest round-trip
// digits: plain decimals for exponents from -7 to 20, exponent form beyond.
void appendFinite(std::string& out, double value) {
  char scientific[64];
  const auto result = std::to_chars(scientific, scientific + sizeof scientific, value,
                                    std::chars_format::scientific);
  std::string_view text(scientific, static_cast<std::size_t>(result.ptr - scientific));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = text.substr(e + 1);
  const char* exponentStart = exponentText.data() + (exponentText.front() == '+' ? 1 : 0);
  std::from_chars(exponentStart, exponentText.data() + exponentText.size(), exponent);

  const int k = static_cast<int>(digits.size());
  // The position of the decimal point relative to the first digit.
  const int n = exponent + 1;
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    out.append(digits, 0, static_cast<std::size_t>(n));
    out += '.';
    out.append(digits, static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
}

void appendValue(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Value::Kind::null:
      out += "null";
      return;
    case Value::Kind::boolean:
      out += value.asBool() ? "true" : "false";
      return;
    case Value::Kind::integer:
      out += std::to_string(value.asInt());
      return;
    case Value::Kind::number:
      appendJsonNumber(out, value.asDouble());
      return;
    case Value::Kind::string:
      appendJsonString(out, value.asString());
      return;
    case Value::Kind::bytes:
      throw ArgumentError("Bytes cannot be written as JSON");
    case Value::Kind::list: {
      out += '[';
      bool first = true;
      for (const Value& element : value.asList()) {
        if (!first) out += ',';
        first = false;
        appendValue(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::map: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.asMap()) {
        if (!first) out += ',';
        first = false;
        appendJsonString(out, key);
        out += ':';
        appendValue(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

Value parseJson(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.maxBytes) {
    throw FormatException("JSON text of " + std::to_string(text.size()) +
                          " bytes exceeds the limit of " + std::to_string(limits.maxBytes));
  }
  bj::parse_options options;
  // The builder enforces the depth limit with its own message; the parser's
  // limit sits one level beyond it.
  options.max_depth = limits.maxDepth == std::numeric_limits<std::size_t>::max()
                          ? limits.maxDepth
                          : limits.maxDepth + 1;
  bj::basic_parser<ValueBuilder> parser(options, limits.maxDepth);
  bj::error_code error;
  const std::size_t consumed = parser.write_some(false, text.data(), text.size(), error);
  // Without an error, stopping short of the end means content follows the
  // value.
  if (error || consumed != text.size()) failParse(text, error, consumed);
  return parser.handler().take();
}

std::string toJson(const Value& value) {
  std::string out;
  appendValue(out, value);
  return out;
}

void appendJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      const Utf8CodePoint cp = decodeUtf8(text.substr(i));
      if (cp.length == 0) {
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text, i, cp.length);
        i += cp.length;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void appendJsonNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    throw ArgumentError("JSON cannot carry the number " +
                        std::string(std::isnan(value) ? "NaN" : "Infinity"));
  }
  appendFinite(out, value);
}

}  // namespace orvane
