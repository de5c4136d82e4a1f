/*
 * Turns raw X replies into values, giving none for a reply whose shape does not fit. The
 * GetProperty readers check the type, let valueOf check format and length, and copy the bytes out
 * of the view it returns into the reply. processIdOf walks its reply by offset with bounds checks
 * of its own, and iconOf works on a list of numbers such as cardinalsOf returns.
 */
#include "native/host_bridge/x11/property_replies.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

namespace orvane::native::x11 {
namespace {

constexpr std::size_t kHeaderBytes = 32;
// Icons larger than this on a side are not read.
constexpr unsigned long kMaxIconSide = 1024;

std::uint32_t wordAt(const unsigned char* bytes, std::size_t offset) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes + offset, sizeof word);
  return word;
}

// The bytes of the value when it has this format and lies within the reply.
std::optional<std::string_view> valueOf(const xcb_get_property_reply_t& reply, std::uint8_t format) {
  if (reply.format != format) return std::nullopt;
  const std::size_t available = std::size_t{reply.length} * 4;
  // A value_len of 3 means 12 bytes in format 32 but 3 bytes in format 8, where the reply's single
  // word also holds a byte of padding.
  const std::size_t size = std::size_t{reply.value_len} * (format / 8);
  // xcb sizes the reply by its length field alone; value_len is the
  // server's word and may claim more.
  if (size > available) return std::nullopt;
  const auto* value = static_cast<const char*>(xcb_get_property_value(&reply));
  return std::string_view(value, size);
}

}  // namespace

std::optional<std::vector<unsigned long>> cardinalsOf(const xcb_get_property_reply_t& reply, xcb_atom_t type) {
  // bytes_after is nonzero when the property goes on past the part that was read, so a cut list
  // reads as none.
  if (reply.type != type || reply.bytes_after != 0) return std::nullopt;
  const auto value = valueOf(reply, 32);
  if (!value) return std::nullopt;
  std::vector<unsigned long> values(value->size() / 4);
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = wordAt(reinterpret_cast<const unsigned char*>(value->data()), i * 4);
  }
  return values;
}

std::optional<std::string> textOfType(const xcb_get_property_reply_t& reply, xcb_atom_t type) {
  if (reply.type != type) return std::nullopt;
  const auto value = valueOf(reply, 8);
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::optional<std::string> latin1TextOf(const xcb_get_property_reply_t& reply) {
  if (reply.type != XCB_ATOM_STRING) return std::nullopt;
  const auto value = valueOf(reply, 8);
  if (!value) return std::nullopt;
  std::string out;
  for (const char byte : *value) {
    const auto c = static_cast<unsigned char>(byte);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // Latin-1 codes equal Unicode code points, so those from 0x80 up take two UTF-8 bytes: 0xE9
      // becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::optional<std::pair<std::string, std::string>> classHintOf(const xcb_get_property_reply_t& reply) {
  if (reply.type != XCB_ATOM_STRING) return std::nullopt;
  const auto value = valueOf(reply, 8);
  if (!value) return std::nullopt;
  // "instance\0class\0"
  const std::string_view instance = value->substr(0, value->find('\0'));
  // Without a NUL the instance is the whole value, and a substr starting one past its end would
  // throw, so the class stays empty.
  const std::string_view rest =
      instance.size() < value->size() ? value->substr(instance.size() + 1) : std::string_view();
  return std::pair(std::string(instance), std::string(rest.substr(0, rest.find('\0'))));
}

// The reply holds the value count at byte 8, then per value its client,
// mask and byte length, and that many bytes of value.
std::optional<std::int32_t> processIdOf(const xcb_generic_reply_t& reply) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&reply);
  const std::size_t size = kHeaderBytes + std::size_t{reply.length} * 4;
  const std::uint32_t count = wordAt(bytes, 8);
  std::optional<std::int32_t> processId;
  std::size_t offset = kHeaderBytes;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The checks in this loop keep offset at or below size, so size - offset cannot wrap.
    if (size - offset < 12) return std::nullopt;
    const std::uint32_t mask = wordAt(bytes, offset + 4);
    const std::uint32_t length = wordAt(bytes, offset + 8);
    offset += 12;
    if (length % 4 != 0 || size - offset < length) return std::nullopt;
    if ((mask & kClientIdPidMask) != 0 && length == 4) {
      const std::uint32_t pid = wordAt(bytes, offset);
      // A pid of 0 or one that would turn negative is passed over, and when several entries
      // qualify the last one wins.
      if (pid > 0 && pid <= static_cast<std::uint32_t>(INT32_MAX)) processId = static_cast<std::int32_t>(pid);
    }
    offset += length;
  }
  return processId;
}

std::optional<Image> iconOf(const std::vector<unsigned long>& values) {
  std::size_t best = 0;
  unsigned long bestSide = 0;
  bool found = false;
  for (std::size_t i = 0; i + 2 <= values.size();) {
    const unsigned long w = values[i];
    const unsigned long h = values[i + 1];
    // Bounding both sides first keeps w * h from overflowing, and the loop condition keeps the
    // subtraction from wrapping. A bad entry ends the walk, but the best one found before it still
    // counts.
    if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide || w * h > values.size() - i - 2) break;
    const unsigned long side = std::min(w, h);
    // While the best side is under 64 a larger one wins; from 64 on, only a smaller one that is
    // still at least 64 does. Sides 16, 128, 64, 32 pick 16, then 128, then 64.
    const bool better = !found || (bestSide < 64 ? side > bestSide : (side >= 64 && side < bestSide));
    if (better) {
      best = i;
      bestSide = side;
      found = true;
    }
    i += 2 + w * h;
  }
  if (!found) return std::nullopt;
  Image image;
  image.width = static_cast<int>(values[best]);
  image.height = static_cast<int>(values[best + 1]);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (std::size_t p = 0; p < static_cast<std::size_t>(image.width) * image.height; ++p) {
    const unsigned long argb = values[best + 2 + p];
    // Each cast keeps only the low byte of the shifted value: 0x80FF4020 is stored as FF 40 20 80.
    image.rgba[p * 4] = static_cast<std::uint8_t>(argb >> 16);
    image.rgba[p * 4 + 1] = static_cast<std::uint8_t>(argb >> 8);
    image.rgba[p * 4 + 2] = static_cast<std::uint8_t>(argb);
    image.rgba[p * 4 + 3] = static_cast<std::uint8_t>(argb >> 24);
  }
  return image;
}

}  // namespace orvane::native::x11
