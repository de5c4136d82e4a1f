/*
 * Checks how RemoteSource and RemoteRect read, bound, compare and write a source record. Most
 * cases start from one valid window map and change a key or two, so a failure points at the
 * changed key. Rejections go through formatErrorOf and expectError, which compare both the message
 * and the offending value. The later tests go the other way, from an object to JSON text and back,
 * and then check that equality and hashing agree.
 */
#include "protocol/remote_source.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::jsonObject;
using testing::repeat;

// One character that takes three UTF-8 bytes but a single UTF-16 unit. Repeating it makes texts
// that are short in units and long in bytes, which separates the two halves of a size bound.
const std::string kThreeByteName = "\xE8\xAA\x9E";

// The baseline for the JSON tests. It has no displayId, a negative left edge, a fractional top and
// an unknown key that the reader must tolerate. Changing a value here also changes what
// ReadsEveryField and the exact text in WritesOptionalTextsOnlyWhenSet expect.
ValueMap validWindow() {
  return jsonObject(R"({"id": "window:42", "kind": "window", "name": "Notes - Today",
      "appName": "Notes", "bundleId": "com.example.notes", "windowTitle": "Today",
      "frame": {"left": -120, "top": 40.5, "width": 800, "height": 600},
      "geometryVersion": 3, "scaleFactor": 2, "ignored": [1]})");
}

TEST(RemoteSource, ReadsEveryField) {
  const auto source = RemoteSource::fromJson(validWindow());
  EXPECT_EQ(source.id(), "window:42");
  EXPECT_EQ(source.kind(), RemoteSourceKind::window);
  EXPECT_EQ(source.name(), "Notes - Today");
  EXPECT_EQ(source.appName(), "Notes");
  EXPECT_EQ(source.bundleId(), "com.example.notes");
  EXPECT_EQ(source.windowTitle(), "Today");
  EXPECT_EQ(source.displayId(), std::nullopt);
  EXPECT_EQ(source.frame(), RemoteRect(-120, 40.5, 800, 600));
  EXPECT_EQ(source.geometryVersion(), 3);
  EXPECT_EQ(source.scaleFactor(), 2.0);
}

// Values on the accepted side of each limit. The three-byte name repeated 1365 times is 4095
// bytes, one under the 4096 that the ASCII name reaches exactly. An empty windowTitle and a
// geometryVersion of 0 are legal too.
TEST(RemoteSource, AcceptsBoundsAtTheirLimits) {
  const struct {
    const char* key;
    Value value;
  } cases[] = {
      {"id", Value(repeat("i", 512))},
      {"name", Value(repeat("n", 4096))},
      {"name", Value(repeat(kThreeByteName, 1365))},
      {"appName", Value(repeat("a", 1024))},
      {"bundleId", Value(repeat("b", 512))},
      {"windowTitle", Value(repeat("t", 3072))},
      {"displayId", Value(repeat("d", 512))},
      {"windowTitle", Value("")},
      {"kind", Value("display")},
      {"geometryVersion", Value(0)},
      {"scaleFactor", Value(0.5)},
  };
  for (const auto& c : cases) {
    ValueMap json = validWindow();
    json.set(c.key, c.value);
    EXPECT_NO_THROW(RemoteSource::fromJson(json)) << c.key << " " << c.value.describe();
  }
}

TEST(RemoteSource, RejectsEachBrokenRule) {
  const struct {
    const char* key;
    std::optional<Value> value;  // none removes the key
    // An error without a second member expects no source at all, while Value() expects a source
    // that is present and null, as reported for a missing key. The oversize cases expect the
    // length in UTF-16 units: 171 three-byte characters make 513 bytes, over the id bound of 512,
    // yet the source is 171.
    ExpectedError error;
  } cases[] = {
      {"id", std::nullopt, {"id must be a non-empty string", Value()}},
      {"id", Value(repeat("i", 513)), {"id exceeds the maximum UTF-8 size", Value(513)}},
      {"id", Value(repeat(kThreeByteName, 171)), {"id exceeds the maximum UTF-8 size", Value(171)}},
      {"name", Value(" "), {"name must be a non-empty string", Value(" ")}},
      {"name",
       Value(repeat(kThreeByteName, 2000)),
       {"name exceeds the maximum UTF-8 size", Value(2000)}},
      {"geometryVersion", Value(-1), {"geometryVersion cannot be negative"}},
      {"geometryVersion", Value(1.5), {"geometryVersion must be an integer", Value(1.5)}},
      {"scaleFactor", Value(0), {"scaleFactor must be positive"}},
      {"scaleFactor", Value(-2.0), {"scaleFactor must be positive"}},
      {"scaleFactor", std::nullopt, {"scaleFactor must be a finite number", Value()}},
      {"kind", Value("Window"), {"Unsupported source kind", Value("Window")}},
      {"kind", std::nullopt, {"Unsupported source kind", Value()}},
      {"appName",
       Value(repeat("a", 1025)),
       {"appName exceeds the maximum UTF-8 size", Value(1025)}},
      {"appName", Value(5), {"appName must be a string", Value(5)}},
      {"bundleId",
       Value(repeat("b", 513)),
       {"bundleId exceeds the maximum UTF-8 size", Value(513)}},
      {"windowTitle",
       Value(repeat(kThreeByteName, 1025)),
       {"windowTitle exceeds the maximum UTF-8 size", Value(1025)}},
      {"displayId",
       Value(repeat("d", 513)),
       {"displayId exceeds the maximum UTF-8 size", Value(513)}},
      {"frame", std::nullopt, {"frame must be an object", Value()}},
      {"frame", Value(ValueList{}), {"frame must be an object", Value(ValueList{})}},
      {"frame",
       jsonObject(R"({"left": 0, "top": 0, "width": 10})"),
       {"height must be a finite number", Value()}},
      {"frame",
       jsonObject(R"({"left": "0", "top": 0, "width": 10, "height": 10})"),
       {"left must be a finite number", Value("0")}},
      {"frame",
       jsonObject(R"({"left": 0, "top": 0, "width": 10, "height": 0})"),
       {"Source frame must have positive dimensions"}},
      {"frame",
       jsonObject(R"({"left": 0, "top": 0, "width": -1, "height": 10})"),
       {"Source frame must have positive dimensions"}},
  };
  // A fresh map for each case keeps one broken rule from hiding another. The trace names the key,
  // since expectError reports failures from inside the helper.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ValueMap json = validWindow();
    if (c.value) {
      json.set(c.key, *c.value);
    } else {
      json.remove(c.key);
    }
    expectError(formatErrorOf([&] { RemoteSource::fromJson(json); }), c.error);
  }
}

// Both kind and scaleFactor are broken here, so the message shows which check runs first.
// Reordering the reader's checks changes the error that callers see.
TEST(RemoteSource, ChecksCountersBeforeTheKind) {
  ValueMap json = validWindow();
  json.set("kind", Value("screen"));
  json.set("scaleFactor", Value(0));
  expectError(formatErrorOf([&] { RemoteSource::fromJson(json); }),
              {"scaleFactor must be positive"});
}

// An empty windowTitle is set and must be written as an empty string, while the absent appName and
// displayId must leave no key behind. The comparison is on the whole text, so key order counts,
// and so does the form of doubles: the input -120 comes back as -120.0.
TEST(RemoteSource, WritesOptionalTextsOnlyWhenSet) {
  ValueMap json = validWindow();
  json.set("windowTitle", Value(""));
  json.remove("appName");
  EXPECT_EQ(toJson(Value(RemoteSource::fromJson(json).toJson())),
            R"({"id":"window:42","kind":"window","name":"Notes - Today",)"
            R"("bundleId":"com.example.notes","windowTitle":"",)"
            R"("frame":{"left":-120.0,"top":40.5,"width":800.0,"height":600.0},)"
            R"("geometryVersion":3,"scaleFactor":2.0})");
}

TEST(RemoteSource, RoundTripsThroughJsonText) {
  const auto source = RemoteSource::fromJson(validWindow());
  const auto again = RemoteSource::fromJson(parseJson(toJson(Value(source.toJson()))).asMap());
  EXPECT_EQ(again, source);
  EXPECT_EQ(std::hash<RemoteSource>{}(again), std::hash<RemoteSource>{}(source));
}

// Each variant differs from the base in one field. An empty appName must differ from an absent
// one, so presence counts as well as content.
TEST(RemoteSource, EqualityAndHashFollowEveryField) {
  const RemoteSource::Fields base{.id = "display:1",
                                  .kind = RemoteSourceKind::display,
                                  .name = "Built-in",
                                  .displayId = "1",
                                  .frame = RemoteRect(0, 0, 1440, 900),
                                  .geometryVersion = 1,
                                  .scaleFactor = 2};
  // Negative zero equals zero as a double but has different bits. Equal sources must hash alike,
  // so a hash taken from the raw bits would break lookups in unordered containers.
  RemoteSource::Fields negativeZero = base;
  negativeZero.frame = RemoteRect(-0.0, 0, 1440, 900);
  EXPECT_EQ(RemoteSource(negativeZero), RemoteSource(base));
  EXPECT_EQ(std::hash<RemoteSource>{}(RemoteSource(negativeZero)),
            std::hash<RemoteSource>{}(RemoteSource(base)));

  std::vector<RemoteSource::Fields> variants(9, base);
  variants[0].id = "display:2";
  variants[1].kind = RemoteSourceKind::window;
  variants[2].name = "Other";
  variants[3].appName = "";
  variants[4].displayId = std::nullopt;
  variants[5].frame = RemoteRect(0, 0, 1440, 901);
  variants[6].geometryVersion = 2;
  variants[7].scaleFactor = 1;
  variants[8].windowTitle = "t";
  std::unordered_set<RemoteSource> set{RemoteSource(base)};
  for (const auto& variant : variants) {
    EXPECT_NE(RemoteSource(variant), RemoteSource(base));
    set.insert(RemoteSource(variant));
  }
  // Nine variants plus the base give ten entries; a variant equal to the base or to another
  // variant would lower the size. The negative-zero source is then found through the base entry.
  EXPECT_EQ(set.size(), variants.size() + 1);
  EXPECT_EQ(set.count(RemoteSource(negativeZero)), 1u);
}

// The infinite left edge comes with a good size, so the position must be checked for finiteness
// too, not just width and height.
TEST(RemoteRect, ValidOnlyWhenFiniteWithPositiveSize) {
  EXPECT_TRUE(RemoteRect(-5, -5, 1, 1).isValid());
  EXPECT_FALSE(RemoteRect(0, 0, 0, 1).isValid());
  EXPECT_FALSE(RemoteRect(0, 0, 1, -1).isValid());
  EXPECT_FALSE(RemoteRect(std::numeric_limits<double>::infinity(), 0, 1, 1).isValid());
  EXPECT_FALSE(RemoteRect(0, 0, std::numeric_limits<double>::quiet_NaN(), 1).isValid());
}

}  // namespace
}  // namespace orvane::protocol
