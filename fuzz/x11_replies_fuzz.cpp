// The desktop layer's readers of the X server's replies: the first byte
// chooses the reader, the rest is the reply as xcb hands it over (its
// length field is set from the bytes there are, as xcb allocates them).
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text.h"
#include "fuzz_input.h"
#include "native/host_bridge/applications/unlisted_application.h"
#include "native/host_bridge/x11/property_replies.h"

namespace {

using orvane::fuzz::require;
namespace x11 = orvane::native::x11;

// Any atom the server could have given UTF8_STRING.
constexpr xcb_atom_t kUtf8String = 0x1f5;

const xcb_get_property_reply_t& property(const std::vector<std::uint8_t>& reply) {
  return *reinterpret_cast<const xcb_get_property_reply_t*>(reply.data());
}

void requireUsable(const orvane::native::Image& image) {
  require(image.width > 0 && image.height > 0 && image.width <= 1024 && image.height <= 1024);
  require(image.rgba.size() == static_cast<std::size_t>(image.width) * image.height * 4);
}

void readReply(std::uint8_t reader, const std::vector<std::uint8_t>& reply) {
  switch (reader % 6) {
    case 0:
      x11::textOfType(property(reply), kUtf8String);
      break;
    case 1:
      if (auto text = x11::latin1TextOf(property(reply))) require(orvane::isValidUtf8(*text));
      break;
    case 2:
      x11::cardinalsOf(property(reply), XCB_ATOM_ATOM);
      break;
    case 3:
      if (auto hint = x11::classHintOf(property(reply))) {
        require(hint->first.find('\0') == std::string::npos && hint->second.find('\0') == std::string::npos);
        if (auto id = orvane::native::unlistedApplicationId(hint->second, std::nullopt)) {
          require(id->starts_with("wm-class/") && id->size() <= 512 && orvane::isValidUtf8(*id));
        }
      }
      break;
    case 4:
      if (auto pid = x11::processIdOf(*reinterpret_cast<const xcb_generic_reply_t*>(reply.data()))) require(*pid > 0);
      break;
    case 5:
      if (auto values = x11::cardinalsOf(property(reply), XCB_ATOM_CARDINAL)) {
        if (auto icon = x11::iconOf(*values)) requireUsable(*icon);
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The header and whole words, nothing beyond them: a read past the reply
  // is a finding.
  const std::size_t body = size - 1;
  std::vector<std::uint8_t> reply(std::max<std::size_t>(32, (body + 3) / 4 * 4), 0);
  std::memcpy(reply.data(), data + 1, body);
  const auto words = static_cast<std::uint32_t>((reply.size() - 32) / 4);
  std::memcpy(reply.data() + 4, &words, sizeof words);
  readReply(data[0], reply);
  return 0;
}
