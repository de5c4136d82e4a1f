/*
 * Gives a variant-backed value its checked accessors and log text, and implements the
 * insertion-ordered map such a value can hold. Each single-kind accessor gets a pointer that is
 * null for another kind and passes it to one helper, which dereferences it or throws StateError.
 * The map is a vector of entries, so lookup, replacement, removal and equality rest on a linear
 * search by key.
 */
#include "core/value.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/json.h"

namespace orvane {

namespace {

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::null:
      return "null";
    case Value::Kind::boolean:
      return "bool";
    case Value::Kind::integer:
      return "int";
    case Value::Kind::number:
      return "double";
    case Value::Kind::string:
      return "string";
    case Value::Kind::bytes:
      return "bytes";
    case Value::Kind::list:
      return "list";
    case Value::Kind::map:
      return "map";
  }
  return "unknown";
}

// Marked noreturn so that asNumber may end with this call instead of a return value.
[[noreturn]] void wrongKind(const char* expected, Value::Kind actual) {
  throw StateError(std::string("Expected a value of kind ") + expected + " but found " +
                   kindName(actual));
}

// The pointer comes from get_if on the value itself, so the returned reference points into that
// value and dies with it or when it takes on another kind.
template <typename T>
T& typed(T* value, const char* expected, Value::Kind actual) {
  if (value == nullptr) wrongKind(expected, actual);
  return *value;
}

}  // namespace

// Going through set lets a repeated key keep its first position and its last value: k=1, j=2, k=3
// becomes k=3, j=2.
ValueMap::ValueMap(std::initializer_list<Entry> entries) {
  entries_.reserve(entries.size());
  for (const Entry& entry : entries) set(entry.first, entry.second);
}

void ValueMap::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

// A key that is already present would end up with two entries, of which find, get and remove reach
// only the first.
void ValueMap::append(std::string key, Value value) {
  entries_.emplace_back(std::move(key), std::move(value));
}

bool ValueMap::remove(std::string_view key) {
  const auto it = std::find_if(entries_.begin(), entries_.end(),
                               [key](const Entry& entry) { return entry.first == key; });
  if (it == entries_.end()) return false;
  entries_.erase(it);
  return true;
}

const Value* ValueMap::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

Value* ValueMap::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const ValueMap*>(this)->find(key));
}

const Value& ValueMap::get(std::string_view key) const {
  // Static, so the reference returned for a missing key outlives the call. A stored null looks the
  // same to the caller; find or contains tells them apart.
  static const Value kNull;
  const Value* value = find(key);
  return value != nullptr ? *value : kNull;
}

// Equal sizes plus a match in b for each entry of a prove equality only while keys are distinct
// within each map.
bool operator==(const ValueMap& a, const ValueMap& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&b](const ValueMap::Entry& entry) {
    const Value* other = b.find(entry.first);
    return other != nullptr && *other == entry.second;
  });
}

bool Value::asBool() const { return typed(ifBool(), "bool", kind()); }

std::int64_t Value::asInt() const { return typed(ifInt(), "int", kind()); }

double Value::asDouble() const { return typed(ifDouble(), "double", kind()); }

double Value::asNumber() const {
  // Integers beyond 2^53 may round here: 9007199254740993 becomes 9007199254740992.
  if (const std::int64_t* i = ifInt()) return static_cast<double>(*i);
  if (const double* d = ifDouble()) return *d;
  wrongKind("int or double", kind());
}

const std::string& Value::asString() const { return typed(ifString(), "string", kind()); }

const Bytes& Value::asBytes() const { return typed(ifBytes(), "bytes", kind()); }

const ValueList& Value::asList() const { return typed(ifList(), "list", kind()); }

ValueList& Value::asList() { return typed(std::get_if<ValueList>(&data_), "list", kind()); }

const ValueMap& Value::asMap() const { return typed(ifMap(), "map", kind()); }

ValueMap& Value::asMap() { return typed(std::get_if<ValueMap>(&data_), "map", kind()); }

std::string Value::describe() const {
  switch (kind()) {
    case Kind::bytes:
      return "<" + std::to_string(asBytes().size()) + " bytes>";
    case Kind::list:
      return "[" + std::to_string(asList().size()) + " items]";
    case Kind::map:
      return "{" + std::to_string(asMap().size()) + " entries}";
    case Kind::number: {
      const double d = asDouble();
      // NaN and the infinities are handled first, so appendJsonNumber receives only finite
      // doubles.
      if (std::isnan(d)) return "NaN";
      if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
      std::string text;
      appendJsonNumber(text, d);
      return text;
    }
    case Kind::string: {
      std::string text;
      appendJsonString(text, asString());
      return text;
    }
    default:
      return toJson(*this);
  }
}

}  // namespace orvane
