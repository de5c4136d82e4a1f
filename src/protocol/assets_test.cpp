/*
 * Tests the two image assets from construction to JSON text. The writing tests compare the whole
 * serialized string, so key order and base64 form both count. The rejection test is a table of
 * constructor calls, each paired with the one error it must raise.
 */
#include "protocol/assets.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "protocol/testing/format_error_testing.h"

namespace orvane::protocol {
namespace {

using testing::ExpectedError;
using testing::expectError;
using testing::formatErrorOf;
using testing::repeat;

// The content does not matter to the size rules, so a single repeated byte is enough.
Bytes bytesOf(std::size_t count) { return Bytes(count, 0xAB); }

// Bytes 1, 2, 3 encode to "AQID"; the leftover 4 becomes "BA" and needs "==" to fill its group.
TEST(RemoteAppIconAsset, WritesPngAsPaddedBase64) {
  const RemoteAppIconAsset icon("com.example.notes", Bytes{1, 2, 3, 4});
  EXPECT_EQ(toJson(Value(icon.toJson())),
            R"({"bundleId":"com.example.notes","mimeType":"image/png","data":"AQIDBA=="})");
}

// Three bytes fill one base64 group, so no padding follows. The slashes in "/9j/" tell the
// standard alphabet from the URL-safe one, which would use "_".
TEST(RemoteSourceThumbnailAsset, WritesJpegAsPaddedBase64) {
  const RemoteSourceThumbnailAsset thumbnail("window:7", 3, Bytes{0xFF, 0xD8, 0xFF});
  EXPECT_EQ(toJson(Value(thumbnail.toJson())),
            R"({"sourceId":"window:7","geometryVersion":3,"mimeType":"image/jpeg","data":"/9j/"})");
}

TEST(Assets, KeepTheirOwnCopyOfTheBytes) {
  Bytes buffer{1, 2, 3};
  const RemoteAppIconAsset icon("com.a", buffer);
  const RemoteSourceThumbnailAsset thumbnail("window:1", 0, buffer);
  // Would show through in both assets if they kept the span instead of copying it.
  buffer[0] = 9;
  EXPECT_EQ(icon.bytes(), (Bytes{1, 2, 3}));
  EXPECT_EQ(thumbnail.bytes(), (Bytes{1, 2, 3}));
}

// Both size limits are inclusive. The last case takes 1536 bytes of UTF-8 but only 512 UTF-16 code
// units.
TEST(Assets, AcceptBoundsAtTheirLimits) {
  EXPECT_NO_THROW(RemoteAppIconAsset("com.a", bytesOf(1)));
  EXPECT_NO_THROW(RemoteAppIconAsset("com.a", bytesOf(32768)));
  EXPECT_NO_THROW(RemoteSourceThumbnailAsset("window:1", 0, bytesOf(40960)));
  // Identifiers are bounded in characters only.
  EXPECT_NO_THROW(RemoteAppIconAsset(repeat("\xE8\xAA\x9E", 512), bytesOf(1)));
}

// Some cases break two rules to pin the order of checks: an empty id beats an empty image,
// geometry version -1 beats an empty image, and an empty source id beats version -1.
TEST(Assets, RejectEachBrokenRule) {
  const ExpectedError iconSize0{"App icon must contain 1...32768 bytes", Value(0)};
  const ExpectedError iconSizeOver{"App icon must contain 1...32768 bytes", Value(32769)};
  const ExpectedError thumbnailSize{"Window thumbnail must contain 1...40960 bytes", Value(40961)};
  const struct {
    const char* name;
    std::function<void()> construct;
    ExpectedError error;
  } cases[] = {
      {"empty icon", [] { RemoteAppIconAsset("com.a", Bytes{}); }, iconSize0},
      {"large icon", [] { RemoteAppIconAsset("com.a", bytesOf(32769)); }, iconSizeOver},
      {"blank bundle id",
       [] { RemoteAppIconAsset(" \t", bytesOf(1)); },
       {"bundleId must be a non-empty string no longer than 512 characters", Value(" \t")}},
      {"long bundle id",
       [] { RemoteAppIconAsset(repeat("b", 513), bytesOf(1)); },
       {"bundleId must be a non-empty string no longer than 512 characters",
        Value(repeat("b", 513))}},
      {"bundle id before size",
       [] { RemoteAppIconAsset("", Bytes{}); },
       {"bundleId must be a non-empty string no longer than 512 characters", Value("")}},
      {"large thumbnail", [] { RemoteSourceThumbnailAsset("window:1", 0, bytesOf(40961)); },
       thumbnailSize},
      {"empty thumbnail",
       [] { RemoteSourceThumbnailAsset("window:1", 0, Bytes{}); },
       {"Window thumbnail must contain 1...40960 bytes", Value(0)}},
      {"negative geometry",
       [] { RemoteSourceThumbnailAsset("window:1", -1, Bytes{}); },
       {"Thumbnail geometryVersion cannot be negative"}},
      {"blank source id",
       [] { RemoteSourceThumbnailAsset("", -1, bytesOf(1)); },
       {"sourceId must be a non-empty string no longer than 512 characters", Value("")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectError(formatErrorOf(c.construct), c.error);
  }
}

}  // namespace
}  // namespace orvane::protocol
