/*
 * Tests reading and writing a single application, then the list parser built on it. Invalid input
 * is listed in tables with the expected error, and the limits are tried on both sides: 512 and 513
 * bytes of text, 256 and 257 items. A shared helper makes the list items, so a list test spells
 * out only the ids and names it depends on.
 */
#include "protocol/remote_application.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::jsonObject;
using testing::repeat;

// One character in three UTF-8 bytes: 171 of them take 513 bytes, one over the limit, though far
// fewer than 512 characters. A check that counted characters alone would let them pass.
const std::string kThreeByteLetter = "\xE8\xAA\x9E";

Value application(const std::string& bundleId, const std::string& name = "App") {
  return Value(ValueMap{{"bundleId", bundleId}, {"name", name}, {"isRunning", false}});
}

// The input keys are in another order than the expected output, so the writer must impose its own.
TEST(RemoteApplication, ReadsAndWritesItsThreeFields) {
  const auto app = RemoteApplication::fromJson(
      jsonObject(R"({"isRunning": true, "name": "Notes", "bundleId": "com.example.notes"})"));
  EXPECT_EQ(app, RemoteApplication("com.example.notes", "Notes", true));
  EXPECT_EQ(toJson(Value(app.toJson())),
            R"({"bundleId":"com.example.notes","name":"Notes","isRunning":true})");
}

TEST(RemoteApplication, RejectsEachBrokenRule) {
  const struct {
    const char* name;
    ValueMap json;
    ExpectedError error;
  } cases[] = {
      {"blank bundle id",
       {{"bundleId", " "}, {"name", "a"}, {"isRunning", true}},
       {"bundleId must be a non-empty string", Value(" ")}},
      {"long bundle id",
       {{"bundleId", repeat("b", 513)}, {"name", "a"}, {"isRunning", true}},
       {"bundleId exceeds the maximum UTF-8 size"}},
      {"name over 512 bytes in 171 characters",
       {{"bundleId", "b"}, {"name", repeat(kThreeByteLetter, 171)}, {"isRunning", true}},
       {"name exceeds the maximum UTF-8 size"}},
      {"missing name",
       {{"bundleId", "b"}, {"isRunning", true}},
       {"name must be a non-empty string", Value()}},
      {"text isRunning",
       {{"bundleId", "b"}, {"name", "a"}, {"isRunning", "yes"}},
       {"isRunning must be a boolean", Value("yes")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(formatErrorOf([&] { RemoteApplication::fromJson(c.json); }), c.error);
  }
  EXPECT_NO_THROW(RemoteApplication::fromJson(
      {{"bundleId", repeat("b", 512)}, {"name", repeat("n", 512)}, {"isRunning", false}}));
}

// The ids are not sorted, so a parser that ordered its result would fail. An empty list is valid
// and yields no applications.
TEST(ParseRemoteApplications, KeepsTheGivenOrder) {
  const auto apps = parseRemoteApplications(
      ValueList{application("com.b", "B"), application("com.a", "A"), application("com.c")});
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0].bundleId(), "com.b");
  EXPECT_EQ(apps[1].name(), "A");
  EXPECT_EQ(apps[2].bundleId(), "com.c");
  EXPECT_TRUE(parseRemoteApplications(ValueList{}).empty());
}

TEST(ParseRemoteApplications, AcceptsUpTo256) {
  ValueList list;
  // Ids are numbered to stay distinct, or the duplicate rule would reject the list. The item added
  // later is valid on its own, so only the count of 257 is at fault, and the error carries that
  // count.
  for (int i = 0; i < 256; ++i) {
    list.push_back(application("com.example." + std::to_string(i)));
  }
  EXPECT_EQ(parseRemoteApplications(list).size(), 256u);
  list.push_back(application("com.example.last"));
  expectError(formatErrorOf([&] { parseRemoteApplications(list); }),
              {"applications exceeds the maximum item count", Value(257)});
}

// The duplicates are neither adjacent nor equal in name, so the search must reach past the
// previous item and look at the id alone. A broken item's own error comes through unchanged.
TEST(ParseRemoteApplications, RejectsBrokenLists) {
  const struct {
    const char* name;
    Value list;
    ExpectedError error;
  } cases[] = {
      {"not a list", Value(ValueMap{}), {"applications must be an array", Value(ValueMap{})}},
      {"null", Value(), {"applications must be an array", Value()}},
      {"item not an object",
       ValueList{application("com.a"), Value(5)},
       {"application must be an object", Value(5)}},
      {"duplicate bundle id with another name",
       ValueList{application("com.a", "A"), application("com.b"), application("com.a", "Other")},
       {"applications contains a duplicate bundleId", Value("com.a")}},
      {"broken item",
       ValueList{application("com.a"), application("")},
       {"bundleId must be a non-empty string", Value("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(formatErrorOf([&] { parseRemoteApplications(c.list); }), c.error);
  }
}

}  // namespace
}  // namespace orvane::protocol
