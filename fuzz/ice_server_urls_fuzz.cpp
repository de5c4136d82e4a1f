// The ICE server URLs of a ticket as the engine turns them into webrtcbin's
// server URIs, and as its statistics name the TURN server of a relay.
// Input: the user name on the first line, the credential on the second and
// one URL on each further line. The URL readers that take a view see each
// line in a buffer of its own exact size, so reading past it is caught.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/percent_encoding.h"
#include "fuzz_input.h"
#include "rtc/ice_server_uri.h"
#include "rtc/rtc_configuration.h"

namespace {

using orvane::fuzz::require;
using namespace orvane::rtc;

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// What webrtcbin parses as a URI: printable ASCII, no white space.
bool plainUri(std::string_view uri) {
  for (char c : uri) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

bool isStun(std::string_view url) {
  std::string scheme(url.substr(0, url.find(':')));
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "stun" || scheme == "stuns";
}

void checkTurnUri(const std::string& uri, const std::string& url, const std::string& username,
                  const std::string& credential) {
  require(plainUri(uri));
  const auto scheme = uri.find("://");
  const auto colon = uri.find(':', scheme + 3);
  const auto at = uri.find('@', scheme + 3);
  require(scheme != std::string::npos && colon < at && at != std::string::npos);
  require(orvane::percentDecode(uri.substr(scheme + 3, colon - scheme - 3)) == username);
  require(orvane::percentDecode(uri.substr(colon + 1, at - colon - 1)) == credential);
  const auto server = turnServerAddress(url);
  require(uri.substr(at + 1, uri.find('?', at) - at - 1) == server.hostPort);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines = linesOf(orvane::fuzz::viewOf(data, size));
  if (lines.size() < 3) return 0;
  const std::string username(lines[0]);
  const std::string credential(lines[1]);

  orvane::ValueList urls;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    urls.emplace_back(std::string(lines[i]));
    // As the statistics name a relay's server.
    const orvane::fuzz::ExactBuffer line(lines[i]);
    try {
      require(plainUri(turnServerAddress(line.view()).hostPort));
    } catch (const orvane::ArgumentError&) {
    }
  }
  const orvane::ValueMap server{{"urls", orvane::Value(urls)}, {"username", username}, {"credential", credential}};
  RtcConfiguration configuration;
  IceServerUris uris;
  try {
    configuration = RtcConfiguration::fromMap(orvane::ValueMap{{"iceServers", orvane::ValueList{server}}});
    uris = translateIceServers(configuration.iceServers);
  } catch (const orvane::ArgumentError&) {
    return 0;
  } catch (const orvane::UnsupportedError&) {
    return 0;
  }
  std::size_t turn = 0;
  for (const auto& url : configuration.iceServers.front().urls) {
    if (isStun(url)) continue;
    require(turn < uris.turn.size());
    checkTurnUri(uris.turn[turn++], url, username, credential);
  }
  require(turn == uris.turn.size());
  if (uris.stun) require(plainUri(*uris.stun) && uris.stun->starts_with("stun://"));
  return 0;
}
