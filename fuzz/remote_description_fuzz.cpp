// The phone's session descriptions as the engine reads them before webrtcbin
// does: the ICE credentials that tell a restart, and the media sections'
// mids that place a candidate. The readers see exactly the input's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "rtc/sdp_edit.h"

namespace {

using orvane::fuzz::require;
using namespace orvane::rtc;

// The line of the description that holds the attribute with this value.
bool hasLine(std::string_view sdp, const std::string& line) {
  for (std::size_t at = sdp.find(line); at != std::string_view::npos; at = sdp.find(line, at + 1)) {
    const bool starts = at == 0 || sdp[at - 1] == '\n';
    const std::size_t end = at + line.size();
    const bool ends = end == sdp.size() || sdp[end] == '\n' || sdp.substr(end, 2) == "\r\n";
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view sdp = orvane::fuzz::viewOf(data, size);

  const auto credentials = iceCredentialsOf(sdp);
  if (credentials) {
    require(hasLine(sdp, "a=ice-ufrag:" + credentials->ufrag));
    require(hasLine(sdp, "a=ice-pwd:" + credentials->pwd));
    // Our answer to a restart carries fresh credentials in the same places.
    const IceCredentials fresh{"abcd", "0123456789abcdefghijkl"};
    require(iceCredentialsOf(withIceCredentials(sdp, fresh)) == fresh);
  }

  // As a candidate that names only its mid is placed.
  for (int section = 0;; ++section) {
    const auto mid = midOfSection(sdp, section);
    if (!mid) break;
    require(hasLine(sdp, "a=mid:" + *mid));
    require(section < static_cast<int>(size));
  }
  return 0;
}
