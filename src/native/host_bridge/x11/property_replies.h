// Readers of the server's replies as xcb hands them over: the 32-byte reply
// header, then as many 4-byte words as its length field says. Nothing else
// in a reply is trusted: a value that would reach past the reply's words, of
// another type or format, reads as none.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "native/host_bridge/imaging/image.h"

namespace orvane::native::x11 {

// GetProperty replies: 32-bit values of the type, text of the type (as
// sent), Latin-1 STRING text as UTF-8, and WM_CLASS's instance and class
// names (a missing class reads as empty).
std::optional<std::vector<unsigned long>> cardinalsOf(const xcb_get_property_reply_t& reply, xcb_atom_t type);
std::optional<std::string> textOfType(const xcb_get_property_reply_t& reply, xcb_atom_t type);
std::optional<std::string> latin1TextOf(const xcb_get_property_reply_t& reply);
std::optional<std::pair<std::string, std::string>> classHintOf(const xcb_get_property_reply_t& reply);

// The client id kind of X-Resource that is a process id.
inline constexpr std::uint32_t kClientIdPidMask = 2;

// X-Resource's QueryClientIds reply: the process id among the client ids,
// none when the server does not know it.
std::optional<std::int32_t> processIdOf(const xcb_generic_reply_t& reply);

// _NET_WM_ICON's values: entries of width, height and that many ARGB
// pixels. The smallest entry of at least 64 pixels, else the largest; none
// when the first entry is not whole.
std::optional<Image> iconOf(const std::vector<unsigned long>& values);

}  // namespace orvane::native::x11
