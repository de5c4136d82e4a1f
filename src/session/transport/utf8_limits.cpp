#include "session/transport/utf8_limits.h"

namespace orvane::session {

bool exceedsUtf8ByteLimit(std::string_view text, std::size_t limit) {
  // A UTF-8 text never has more UTF-16 units than bytes, except for invalid
  // bytes, which count one unit each; both are checked all the same.
  return utf8ByteLength(text) > limit || utf16Length(text) > limit;
}

}  // namespace orvane::session
