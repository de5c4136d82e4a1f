/*
 * Pins the behaviour that callers of the dynamic value and its ordered map rely on. The value
 * cases cover which constructor yields which kind, which accessor throws, how equality treats
 * kinds and order, and the exact text of errors and descriptions. The map cases cover key order,
 * replacement, lookup, removal and changes made in place through returned pointers and references.
 * Each test builds its own values, so they share no state and can run in any order.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "core/errors.h"

namespace orvane {
namespace {

// Runs a seven by seven grid in which only the diagonal may succeed. The index is the sole link
// between a value and its accessor, so a new kind must be added at the same position in both
// lists.
TEST(ValueTest, EachKindAnswersOnlyItsOwnAccessor) {
  const std::vector<std::function<void(const Value&)>> accessors = {
      [](const Value& v) { v.asBool(); },   [](const Value& v) { v.asInt(); },
      [](const Value& v) { v.asDouble(); }, [](const Value& v) { v.asString(); },
      [](const Value& v) { v.asBytes(); },  [](const Value& v) { v.asList(); },
      [](const Value& v) { v.asMap(); },
  };
  // One value per kind, in the order of the accessors above (null has none).
  const std::vector<Value> values = {
      true, 7, 2.5, "text", Bytes{1, 2}, ValueList{1}, ValueMap{{"k", 1}}};
  for (std::size_t v = 0; v < values.size(); ++v) {
    for (std::size_t a = 0; a < accessors.size(); ++a) {
      if (a == v) {
        EXPECT_NO_THROW(accessors[a](values[v])) << "value " << v;
      } else {
        EXPECT_THROW(accessors[a](values[v]), StateError) << "value " << v << " accessor " << a;
      }
    }
    // The outer index is reused to pick an accessor, so over the whole loop a null value is tried
    // against all seven.
    EXPECT_THROW(accessors[v](Value()), StateError);
  }
}

// wrongKind builds the text from "Expected" onwards; the "Bad state: " prefix comes from
// StateError.
TEST(ValueTest, WrongKindErrorNamesBothKinds) {
  try {
    Value("x").asInt();
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: Expected a value of kind int but found string");
  }
}

// A bool converts to a number in C++, but here it is a kind of its own and must throw.
TEST(ValueTest, AsNumberTakesIntegersAndDoublesOnly) {
  EXPECT_EQ(Value(3).asNumber(), 3.0);
  EXPECT_EQ(Value(0.5).asNumber(), 0.5);
  EXPECT_THROW(Value(true).asNumber(), StateError);
  EXPECT_TRUE(Value(3).isNumber());
  EXPECT_TRUE(Value(0.5).isNumber());
  EXPECT_FALSE(Value("3").isNumber());
}

// Overload resolution decides the kind. Without the const char* constructor a literal would turn
// into a bool, since pointer to bool is a built-in conversion and beats the one to std::string.
TEST(ValueTest, ConstructorsPickTheIntendedKind) {
  EXPECT_EQ(Value().kind(), Value::Kind::null);
  EXPECT_EQ(Value(nullptr).kind(), Value::Kind::null);
  EXPECT_EQ(Value(false).kind(), Value::Kind::boolean);
  EXPECT_EQ(Value(5u).kind(), Value::Kind::integer);
  EXPECT_EQ(Value(std::numeric_limits<long long>::min()).asInt(),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(Value("literal").kind(), Value::Kind::string);
  EXPECT_EQ(Value(std::string_view("view")).asString(), "view");
}

// The variant compares the active alternative before the content, so 1 and 1.0 differ although the
// numbers are equal, and null differs from false.
TEST(ValueTest, IntegerNeverEqualsDouble) {
  EXPECT_NE(Value(1), Value(1.0));
  EXPECT_EQ(Value(1), Value(1));
  EXPECT_NE(Value("1"), Value(1));
  EXPECT_NE(Value(), Value(false));
}

// The unequal maps fail for different reasons: the entry count, the kind of the value under a
// shared key, and a key absent from the other side.
TEST(ValueTest, ListsCompareInOrderMapsInAnyOrder) {
  EXPECT_NE(Value(ValueList{1, 2}), Value(ValueList{2, 1}));
  EXPECT_EQ(Value(ValueMap{{"a", 1}, {"b", 2}}), Value(ValueMap{{"b", 2}, {"a", 1}}));
  EXPECT_NE(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1}, {"b", 2}}));
  EXPECT_NE(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1.0}}));
  EXPECT_NE(Value(ValueMap{{"a", 1}}), Value(ValueMap{{"b", 1}}));
}

TEST(ValueMapTest, SetReplacesInPlaceAndAppendsNewKeys) {
  ValueMap map{{"first", 1}, {"second", 2}};
  map.set("first", "changed");
  map.set("third", 3);
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(map.get("first"), Value("changed"));
}

// The constructor stores through set, so the second k overwrites the first and adds no entry.
TEST(ValueMapTest, InitializerListKeepsTheLastOfARepeatedKey) {
  const ValueMap map{{"k", 1}, {"k", 2}};
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(map.get("k"), Value(2));
}

TEST(ValueMapTest, FindGetAndRemove) {
  ValueMap map{{"a", 1}, {"b", ValueList{}}};
  EXPECT_TRUE(map.contains("a"));
  EXPECT_EQ(map.find("missing"), nullptr);
  EXPECT_TRUE(map.get("missing").isNull());
  // find returns a pointer to the stored value, not to a copy, so the push shows up in the next
  // get.
  map.find("b")->asList().push_back("x");
  EXPECT_EQ(map.get("b"), Value(ValueList{"x"}));
  EXPECT_TRUE(map.remove("a"));
  EXPECT_FALSE(map.remove("a"));
  EXPECT_EQ(map.size(), 1u);
}

TEST(ValueMapTest, MutableAccessThroughValue) {
  Value value = ValueMap{};
  value.asMap().set("list", ValueList{});
  value.asMap().find("list")->asList().push_back(1);
  EXPECT_EQ(value, Value(ValueMap{{"list", ValueList{1}}}));
  EXPECT_THROW(Value(1).asMap(), StateError);
}

// The double 1700.0 keeps its fraction, which sets it apart from an integer in logs, and a string
// comes out quoted and escaped.
TEST(ValueTest, Describe) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value(), "null"},
      {true, "true"},
      {-42, "-42"},
      {1700.0, "1700.0"},
      {0.1, "0.1"},
      {std::nan(""), "NaN"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {"say \"hi\"\n", "\"say \\\"hi\\\"\\n\""},
      {Bytes{1, 2, 3}, "<3 bytes>"},
      {ValueList{1, "a"}, "[2 items]"},
      {ValueMap{{"k", ValueList{}}}, "{1 entries}"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(value.describe(), text);
}

}  // namespace
}  // namespace orvane
