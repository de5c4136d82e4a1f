// PNG icons are decoded at a bounded cost and without a word on standard
// error. This program replaces operator new so that a test can put a limit
// on what one request may take: larger requests fail as if memory had run
// out. The limit holds on the test's own thread only, and only while set.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "native/host_bridge/imaging/image.h"

namespace {

thread_local std::size_t requestLimit = 0;
thread_local std::size_t largestRequest = 0;

}  // namespace

void* operator new(std::size_t size) {
  if (requestLimit != 0) {
    largestRequest = std::max(largestRequest, size);
    if (size > requestLimit) throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

// Kept out of line: inlined, GCC would take free() after a new-expression
// for a mismatch.
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace orvane::native {
namespace {

// Sets the limit on one request while it lives and records the largest.
class RequestLimit {
 public:
  explicit RequestLimit(std::size_t bytes) {
    largestRequest = 0;
    requestLimit = bytes;
  }
  ~RequestLimit() { requestLimit = 0; }
  RequestLimit(const RequestLimit&) = delete;
  RequestLimit& operator=(const RequestLimit&) = delete;
  std::size_t largest() const { return largestRequest; }
};

void appendBigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

Bytes chunk(const std::string& type, const Bytes& data) {
  Bytes out;
  appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), static_cast<uInt>(type.size()));
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  appendBigEndian(out, static_cast<std::uint32_t>(crc));
  return out;
}

Bytes header(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType,
             std::uint8_t interlace = 0) {
  Bytes data;
  appendBigEndian(data, width);
  appendBigEndian(data, height);
  data.insert(data.end(), {depth, colourType, 0, 0, interlace});
  return chunk("IHDR", data);
}

Bytes compressed(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  EXPECT_EQ(compress(out.data(), &size, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
  out.resize(size);
  return out;
}

// A PNG file of the chunks given, between the signature and IEND.
Bytes png(std::initializer_list<Bytes> chunks) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  const Bytes end = chunk("IEND", {});
  out.insert(out.end(), end.begin(), end.end());
  return out;
}

// An 8-bit RGBA picture whose rows are all zero (each row a filter byte and
// its pixels), or the first `rows` of them.
Bytes blankRgba(std::uint32_t width, std::uint32_t height, std::size_t rows) {
  return png({header(width, height, 8, 6), chunk("IDAT", compressed(Bytes(rows * (1 + width * 4), 0)))});
}
Bytes blankRgba(std::uint32_t width, std::uint32_t height) { return blankRgba(width, height, height); }

// The file that made decoding hold 1 GiB: a 16384 x 16384 RGBA header and
// a few bytes of pixels.
Bytes sixtyNineBytes() { return png({header(16384, 16384, 8, 6), chunk("IDAT", compressed(Bytes(4, 0)))}); }

// A decode's outcome: the size decoded, or the kind of refusal.
struct Outcome {
  int width = 0;
  int height = 0;
  std::optional<PngFormatException::Kind> refused;
  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& outcome) {
  if (!outcome.refused) return out << outcome.width << " x " << outcome.height;
  return out << (*outcome.refused == PngFormatException::Kind::tooLarge ? "too large" : "unreadable");
}

constexpr Outcome decoded(int width, int height) { return {width, height, std::nullopt}; }
constexpr Outcome kUnreadable{0, 0, PngFormatException::Kind::unreadable};
constexpr Outcome kTooLarge{0, 0, PngFormatException::Kind::tooLarge};

Outcome decode(const Bytes& bytes) {
  try {
    const Image image = decodePng(bytes);
    EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width) * image.height * 4);
    return {image.width, image.height, std::nullopt};
  } catch (const PngFormatException& error) {
    EXPECT_FALSE(error.message().empty());
    return {0, 0, error.kind()};
  } catch (const std::bad_alloc&) {
    ADD_FAILURE() << "a request over the limit";
    return {-1, -1, std::nullopt};
  }
}

TEST(PngDecodingTest, AnIconIsDecodedUpToItsBoundAndEverythingElseRefusedWithoutAWordOnStandardError) {
  Bytes wrongHeaderCrc = blankRgba(2, 2);
  wrongHeaderCrc[8 + 8 + 13] ^= 0xff;
  Bytes notDeflate = compressed(Bytes(2 * 9, 0));
  notDeflate[0] ^= 0xff;
  // An ancillary chunk that fails its check is a warning: the picture is read.
  Bytes wrongTextCrc =
      png({header(1, 1, 8, 6), chunk("tEXt", Bytes{'a', 0, 'b'}), chunk("IDAT", compressed(Bytes(5, 0)))});
  wrongTextCrc[8 + 25 + 8 + 3] ^= 0xff;
  // Adam7's passes of 3 x 3 pixels: rows of 1, 1, 2, 1 (twice) and 3
  // pixels of two bytes, each after its filter byte.
  const Bytes grey16Interlaced = png({header(3, 3, 16, 0, 1), chunk("IDAT", compressed(Bytes(3 + 3 + 5 + 6 + 7, 0)))});

  const struct {
    const char* name;
    Bytes bytes;
    Outcome outcome;
  } cases[] = {
      {"one pixel", blankRgba(1, 1), decoded(1, 1)},
      {"as wide as an icon may be", blankRgba(1024, 1), decoded(1024, 1)},
      {"as tall as an icon may be", blankRgba(1, 1024), decoded(1, 1024)},
      {"the largest icon", blankRgba(1024, 1024), decoded(1024, 1024)},
      {"16-bit grey, interlaced", grey16Interlaced, decoded(3, 3)},
      {"an ancillary chunk's check fails", wrongTextCrc, decoded(1, 1)},
      {"a pixel too wide", blankRgba(1025, 1), kTooLarge},
      {"a pixel too tall", blankRgba(1, 1025), kTooLarge},
      {"16384 pixels square in 69 bytes", sixtyNineBytes(), kTooLarge},
      {"wider than PNG allows", blankRgba(0x80000000u, 1, 0), kUnreadable},
      {"no width", blankRgba(0, 1, 0), kUnreadable},
      {"nothing", {}, kUnreadable},
      {"no header", png({}), kUnreadable},
      {"not a PNG", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}, kUnreadable},
      {"the header's check fails", wrongHeaderCrc, kUnreadable},
      {"the pixels are cut short", blankRgba(2, 2, 1), kUnreadable},
      {"the pixels do not inflate", png({header(2, 2, 8, 6), chunk("IDAT", notDeflate)}), kUnreadable},
      {"a bit depth RGBA has not", png({header(1, 1, 4, 6), chunk("IDAT", compressed(Bytes(2, 0)))}), kUnreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    {
      // Twice the largest icon's pixels: no picture holds more than that.
      RequestLimit limit(8u << 20);
      outcome = decode(c.bytes);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(outcome, c.outcome);
  }
}

TEST(PngDecodingTest, The69ByteSquareIsRefusedBeforeItsPixelsAreHeld) {
  const Bytes bytes = sixtyNineBytes();
  ASSERT_EQ(bytes.size(), 69u);
  RequestLimit limit(1u << 20);
  try {
    decodePng(bytes);
    ADD_FAILURE() << "decoded";
  } catch (const PngFormatException& error) {
    EXPECT_EQ(error.kind(), PngFormatException::Kind::tooLarge);
    EXPECT_NE(error.message().find("16384 x 16384"), std::string::npos) << error.message();
  }
  EXPECT_LT(limit.largest(), 4096u);
}

TEST(PngDecodingTest, PixelsAreReadAsRgba) {
  const Bytes raw{0, 10, 20, 30, 40, 0, 50, 60, 70, 80};
  const Image rgba = decodePng(png({header(1, 2, 8, 6), chunk("IDAT", compressed(raw))}));
  EXPECT_EQ(rgba.rgba, (Bytes{10, 20, 30, 40, 50, 60, 70, 80}));
  // Grey becomes three equal channels, 16 bits their high byte, and a
  // picture without alpha is opaque.
  const Image grey = decodePng(png({header(1, 1, 16, 0), chunk("IDAT", compressed(Bytes{0, 0x9a, 0xbc}))}));
  EXPECT_EQ(grey.rgba, (Bytes{0x9a, 0x9a, 0x9a, 255}));
}

}  // namespace
}  // namespace orvane::native
