// The dynamic value that crosses channels, carries decoded JSON and fills the
// WebRTC engine's configuration maps.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvane {

class Value;
using Bytes = std::vector<std::uint8_t>;
using ValueList = std::vector<Value>;

// A map that keeps its keys in insertion order. Wire records and signed texts
// depend on that order, so a plain hash map will not do. Lookups are linear:
// the maps that travel here have a handful of members.
class ValueMap {
 public:
  using Entry = std::pair<std::string, Value>;
  using const_iterator = std::vector<Entry>::const_iterator;
  using iterator = std::vector<Entry>::iterator;

  ValueMap() = default;
  ValueMap(std::initializer_list<Entry> entries);
  // Takes entries whose keys are known to be distinct, without looking; for
  // readers that have already rejected duplicates.
  static ValueMap fromDistinctEntries(std::vector<Entry> entries);

  // Replaces the value of an existing key in place, otherwise appends.
  void set(std::string key, Value value);
  // Appends without looking for an existing key; for readers that have
  // already rejected duplicates.
  void append(std::string key, Value value);
  bool remove(std::string_view key);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member's value, or null when the key is missing.
  const Value& get(std::string_view key) const;

  // Defined below Value: the entries' type is complete only there.
  std::size_t size() const;
  bool empty() const;
  void reserve(std::size_t n);
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  // Equal when the same keys map to equal values, in any order.
  friend bool operator==(const ValueMap& a, const ValueMap& b);

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  enum class Kind { null, boolean, integer, number, string, bytes, list, map };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  Value(int v) : data_(static_cast<std::int64_t>(v)) {}
  Value(long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(long long v) : data_(static_cast<std::int64_t>(v)) {}
  Value(unsigned v) : data_(static_cast<std::int64_t>(v)) {}
  Value(double v) : data_(v) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(Bytes b) : data_(std::move(b)) {}
  Value(ValueList l) : data_(std::move(l)) {}
  Value(ValueMap m) : data_(std::move(m)) {}

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool isNull() const { return kind() == Kind::null; }
  bool isBool() const { return kind() == Kind::boolean; }
  bool isInt() const { return kind() == Kind::integer; }
  bool isDouble() const { return kind() == Kind::number; }
  // An integer or a double.
  bool isNumber() const { return isInt() || isDouble(); }
  bool isString() const { return kind() == Kind::string; }
  bool isBytes() const { return kind() == Kind::bytes; }
  bool isList() const { return kind() == Kind::list; }
  bool isMap() const { return kind() == Kind::map; }

  // Typed access; each throws StateError when the value is of another kind.
  bool asBool() const;
  std::int64_t asInt() const;
  double asDouble() const;
  // An integer converted to double, or the double itself.
  double asNumber() const;
  const std::string& asString() const;
  const Bytes& asBytes() const;
  const ValueList& asList() const;
  ValueList& asList();
  const ValueMap& asMap() const;
  ValueMap& asMap();

  // Non-throwing access: nullptr when the value is of another kind.
  const bool* ifBool() const { return std::get_if<bool>(&data_); }
  const std::int64_t* ifInt() const { return std::get_if<std::int64_t>(&data_); }
  const double* ifDouble() const { return std::get_if<double>(&data_); }
  const std::string* ifString() const { return std::get_if<std::string>(&data_); }
  const Bytes* ifBytes() const { return std::get_if<Bytes>(&data_); }
  const ValueList* ifList() const { return std::get_if<ValueList>(&data_); }
  const ValueMap* ifMap() const { return std::get_if<ValueMap>(&data_); }

  // Structural equality. An integer never equals a double, so 1 != 1.0,
  // as in the wire's own typing.
  friend bool operator==(const Value& a, const Value& b) { return a.data_ == b.data_; }

  // A short description for error texts and logs: the JSON text for
  // scalars ("NaN", "Infinity", "-Infinity" for the doubles JSON lacks),
  // "<N bytes>", "[N items]" for lists and "{N entries}" for maps.
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, ValueList, ValueMap>
      data_;
};

inline ValueMap ValueMap::fromDistinctEntries(std::vector<Entry> entries) {
  ValueMap map;
  map.entries_ = std::move(entries);
  return map;
}
inline std::size_t ValueMap::size() const { return entries_.size(); }
inline bool ValueMap::empty() const { return entries_.empty(); }
inline void ValueMap::reserve(std::size_t n) { entries_.reserve(n); }
inline ValueMap::const_iterator ValueMap::begin() const { return entries_.begin(); }
inline ValueMap::const_iterator ValueMap::end() const { return entries_.end(); }
inline ValueMap::iterator ValueMap::begin() { return entries_.begin(); }
inline ValueMap::iterator ValueMap::end() { return entries_.end(); }

}  // namespace orvane
