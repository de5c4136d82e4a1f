// The shape of an ICE server URL: a STUN or TURN scheme and a rest without
// white space.
#pragma once

#include <string_view>

namespace orvane::protocol {

// True for a non-empty, untrimmed-equal text of at most 2048 characters and
// UTF-8 bytes matching ^(?:stun|stuns|turn|turns):[^\s]+$ with the scheme in
// any letter case; \s is the ECMAScript white-space class.
bool isBoundedIceUrl(std::string_view url);

}  // namespace orvane::protocol
