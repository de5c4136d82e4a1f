/*
 * Serializes a Value into compact JSON whose map members are sorted, so the order in which they
 * were added does not show in the text. append() walks the tree recursively and writes into one
 * shared string; text goes through appendString(), and map keys are also converted by utf16Of() to
 * sort them. A value that has no canonical form throws FormatException at whatever depth it sits,
 * and no partial text is returned.
 */
#include "session/identity/canonical_json.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/errors.h"
#include "core/json.h"
#include "core/text.h"

namespace orvane::session {
namespace {

// The bytes case in append() relies on this never returning; otherwise it would run on into the
// list case.
[[noreturn]] void unsupported(std::string_view type) {
  throw FormatException("Unsupported canonical JSON value: " + std::string(type));
}

// Builds the sort key of a map member. UTF-16 order differs from UTF-8 byte order above U+FFFF:
// U+1F600 becomes D83D DE00 and sorts before U+FF5E, although its UTF-8 bytes sort after it.
std::u16string utf16Of(std::string_view utf8) {
  std::u16string units;
  while (!utf8.empty()) {
    const auto point = decodeUtf8(utf8);
    // Text that does not decode is refused; with a length of 0 the loop would also never advance.
    if (point.length == 0) unsupported("String");
    if (point.value >= 0x10000) {
      const char32_t offset = point.value - 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(point.value));
    }
    utf8.remove_prefix(point.length);
  }
  return units;
}

void appendEscape(std::string& out, unsigned unit) {
  // Holds the backslash, the u, four digits and the terminator, enough for units up to 0xFFFF.
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04x", unit);
  out += escape;
}

void appendString(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    const auto point = decodeUtf8(text);
    if (point.length == 0) unsupported("String");
    const auto c = point.value;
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
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          appendEscape(out, static_cast<unsigned>(c));
        } else {
          out += text.substr(0, point.length);
        }
    }
    text.remove_prefix(point.length);
  }
  out += '"';
}

void append(std::string& out, const Value& value) {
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
      // JSON has no notation for NaN or the infinities.
      if (!std::isfinite(value.asDouble())) unsupported("double");
      appendJsonNumber(out, value.asDouble());
      return;
    case Value::Kind::string:
      appendString(out, value.asString());
      return;
    case Value::Kind::bytes:
      unsupported("Bytes");
    case Value::Kind::list: {
      out += '[';
      bool first = true;
      for (const auto& element : value.asList()) {
        if (!first) out += ',';
        first = false;
        append(out, element);
      }
      out += ']';
      return;
    }
    case Value::Kind::map: {
      std::vector<std::pair<std::u16string, const ValueMap::Entry*>> members;
      // Pointers avoid copying whole subtrees for the sort; the original UTF-8 key is still needed
      // for output.
      for (const auto& entry : value.asMap()) members.emplace_back(utf16Of(entry.first), &entry);
      std::sort(members.begin(), members.end(),
                [](const auto& a, const auto& b) { return a.first < b.first; });
      out += '{';
      bool first = true;
      for (const auto& [key, entry] : members) {
        if (!first) out += ',';
        first = false;
        appendString(out, entry->first);
        out += ':';
        append(out, entry->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string canonicalJson(const Value& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace orvane::session
