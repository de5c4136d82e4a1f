/*
 * Translates ICE server URLs into the URI forms that webrtcbin takes, or into a TURN address with
 * its transport. The entry points check the scheme themselves and leave splitting, validation and
 * default ports to parse. translateIceServers runs them over a server list, keeping the first STUN
 * URI and all TURN URIs. Bad input throws, so one bad URL yields no list at all.
 */
#include "rtc/ice_server_uri.h"

#include <cctype>
#include <charconv>

#include "core/errors.h"
#include "core/percent_encoding.h"

namespace orvane::rtc {
namespace {

// RFC 3986 user-info: unreserved characters stay, everything else is %XX.
constexpr std::string_view kUserInfoPlain = "-._~";

std::string lower(std::string_view text) {
  std::string out(text);
  // The cast matters because std::tolower is undefined for negative char values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct ParsedUrl {
  std::string scheme;
  std::string host;  // IPv6 keeps its brackets
  int port = 0;
  std::optional<std::string> transport;
};

bool validHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// Cuts the text from the outside in: scheme, query, host, port. "turn:relay:5000?transport=TCP"
// gives scheme "turn", host "relay", port 5000 and transport "tcp"; the default port applies only
// when no port is written.
ParsedUrl parse(std::string_view url, int defaultPort) {
  auto fail = [&](const char* why) { return ArgumentError(std::string(why) + ": " + std::string(url)); };
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) throw fail("ICE server URL without a scheme");
  ParsedUrl parsed;
  parsed.scheme = lower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  std::string_view query;
  if (const auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.starts_with("//")) throw fail("ICE server URL must not have an authority part");
  std::string_view portText;
  if (rest.starts_with("[")) {
    // An IPv6 address contains colons itself, so its end is found by the bracket before a port is
    // looked for. The brackets stay in the host, so that a port can be appended later.
    const auto close = rest.find(']');
    if (close == std::string_view::npos) throw fail("Unclosed IPv6 address in ICE server URL");
    parsed.host = std::string(rest.substr(0, close + 1));
    const auto inner = rest.substr(1, close - 1);
    if (inner.empty() || inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
      throw fail("Malformed IPv6 address in ICE server URL");
    }
    rest = rest.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') throw fail("Malformed ICE server URL");
      portText = rest.substr(1);
      if (portText.empty()) throw fail("Empty port in ICE server URL");
    }
  } else {
    const auto portColon = rest.find(':');
    // Without a colon the position is npos, and substr then takes the whole rest as the host.
    parsed.host = std::string(rest.substr(0, portColon));
    if (portColon != std::string_view::npos) {
      portText = rest.substr(portColon + 1);
      if (portText.empty()) throw fail("Empty port in ICE server URL");
    }
    if (parsed.host.empty()) throw fail("ICE server URL without a host");
    for (char c : parsed.host) {
      if (!validHostChar(c)) throw fail("Invalid host in ICE server URL");
    }
  }
  parsed.port = defaultPort;
  if (!portText.empty()) {
    int port = 0;
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // from_chars stops at the first character that is no digit, so the end check is what refuses
    // "80x". Overflow shows up in ec, and 0 or 65536 fails the range.
    if (ec != std::errc() || end != portText.data() + portText.size() || port < 1 || port > 65535) {
      throw fail("Invalid port in ICE server URL");
    }
    parsed.port = port;
  }
  if (!query.empty()) {
    const auto eq = query.find('=');
    // A single parameter is understood. In "transport=udp&x=1" the value reads "udp&x=1" and is
    // refused below.
    if (eq == std::string_view::npos || lower(query.substr(0, eq)) != "transport") {
      throw fail("Unsupported ICE server URL parameter");
    }
    auto transport = lower(query.substr(eq + 1));
    if (transport != "udp" && transport != "tcp") throw fail("Unsupported TURN transport");
    parsed.transport = transport;
  }
  return parsed;
}


}  // namespace

std::string stunUri(std::string_view url) {
  // A URL without a colon is taken whole as the scheme here; even a bare "stun" is then refused by
  // parse.
  const auto scheme = lower(url.substr(0, url.find(':')));
  if (scheme == "stuns") throw UnsupportedError("webrtcbin has no STUN over TLS: " + std::string(url));
  if (scheme != "stun") throw ArgumentError("Not a STUN URL: " + std::string(url));
  auto parsed = parse(url, 3478);
  if (parsed.transport) throw ArgumentError("A STUN URL takes no transport: " + std::string(url));
  return "stun://" + parsed.host + ":" + std::to_string(parsed.port);
}

std::string turnUri(std::string_view url, const std::string& username, const std::string& credential) {
  const auto scheme = lower(url.substr(0, url.find(':')));
  if (scheme != "turn" && scheme != "turns") throw ArgumentError("Not a TURN URL: " + std::string(url));
  if (username.empty() || credential.empty()) {
    throw ArgumentError("A TURN server needs a user name and a credential: " + std::string(url));
  }
  // 5349 is the standard port for TURN over TLS, 3478 the one for plain TURN.
  auto parsed = parse(url, scheme == "turns" ? 5349 : 3478);
  // Encoding keeps separators inside the credentials from splitting the URI: the user name "a:b@c"
  // becomes "a%3Ab%40c".
  std::string uri = scheme + "://" + percentEncode(username, kUserInfoPlain) + ":" + percentEncode(credential, kUserInfoPlain) + "@" +
                    parsed.host + ":" + std::to_string(parsed.port);
  if (parsed.transport) uri += "?transport=" + *parsed.transport;
  return uri;
}

TurnServerAddress turnServerAddress(std::string_view url) {
  const auto scheme = lower(url.substr(0, url.find(':')));
  if (scheme != "turn" && scheme != "turns") throw ArgumentError("Not a TURN URL: " + std::string(url));
  const auto parsed = parse(url, scheme == "turns" ? 5349 : 3478);
  // The turns scheme reports "tls"; plain turn uses the URL's transport, or "udp" when none is
  // given.
  return {parsed.host + ":" + std::to_string(parsed.port), scheme == "turns" ? "tls" : parsed.transport.value_or("udp")};
}

IceServerUris translateIceServers(const std::vector<RtcIceServer>& servers) {
  IceServerUris uris;
  for (const auto& server : servers) {
    for (const auto& url : server.urls) {
      const auto scheme = lower(std::string_view(url).substr(0, url.find(':')));
      if (scheme == "stun" || scheme == "stuns") {
        // Translated even when a STUN server is already kept, so a malformed later URL is still
        // reported.
        auto uri = stunUri(url);
        if (!uris.stun) uris.stun = std::move(uri);
      } else {
        // Unknown schemes land here too and are refused by turnUri, as are missing credentials,
        // which arrive as empty strings.
        uris.turn.push_back(turnUri(url, server.username.value_or(""), server.credential.value_or("")));
      }
    }
  }
  return uris;
}

}  // namespace orvane::rtc
