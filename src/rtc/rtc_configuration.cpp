/*
 * Turns an untyped configuration map into a typed record and throws ArgumentError at the first
 * entry it does not accept. Each key is dispatched to a check of its kind and allowed values, and
 * servers are read one by one by a helper with its own key list. Absent keys keep the record's
 * defaults, and since the record is returned only at the end, a caller never sees a half-read one.
 */
#include "rtc/rtc_configuration.h"

#include <algorithm>
#include <initializer_list>

#include "core/errors.h"

namespace orvane::rtc {
namespace {

// Both limits are inclusive: 32 servers pass and 33 are refused. The size is checked before any
// entry of the list is read.
constexpr std::size_t kMaxIceServers = 32;
constexpr std::size_t kMaxUrlsPerServer = 16;

// Returns a reference into the value, valid only as long as that value lives. The key serves just
// the error text.
const std::string& textOf(const Value& value, const std::string& key) {
  if (!value.isString()) throw ArgumentError("\"" + key + "\" must be a text");
  return value.asString();
}

// The match is exact and case-sensitive, so "Relay" is refused where "relay" is allowed.
std::string oneOf(const Value& value, const std::string& key, std::initializer_list<const char*> allowed) {
  const auto& text = textOf(value, key);
  if (std::none_of(allowed.begin(), allowed.end(), [&](const char* a) { return text == a; })) {
    throw ArgumentError("\"" + key + "\" has an unsupported value: " + text);
  }
  return text;
}

RtcIceServer readIceServer(const Value& value) {
  if (!value.isMap()) throw ArgumentError("Each ICE server must be a map");
  RtcIceServer server;
  for (const auto& [key, member] : value.asMap()) {
    // Both spellings append to the same list, so a map with both keys yields the URLs of both.
    if (key == "urls" || key == "url") {
      if (member.isString()) {
        server.urls.push_back(member.asString());
      } else if (member.isList()) {
        if (member.asList().size() > kMaxUrlsPerServer) throw ArgumentError("Too many ICE server URLs");
        for (const auto& url : member.asList()) server.urls.push_back(textOf(url, "urls"));
      } else {
        throw ArgumentError("\"urls\" must be a text or a list of texts");
      }
    } else if (key == "username") {
      server.username = textOf(member, key);
    } else if (key == "credential") {
      server.credential = textOf(member, key);
    } else {
      throw ArgumentError("Unknown ICE server key: " + key);
    }
  }
  // Can be judged only after the loop, as it covers both a server without the key and one with an
  // empty list.
  if (server.urls.empty()) throw ArgumentError("An ICE server needs at least one URL");
  return server;
}

}  // namespace

RtcConfiguration RtcConfiguration::fromMap(const ValueMap& map) {
  RtcConfiguration config;
  for (const auto& [key, value] : map) {
    if (key == "iceServers") {
      // Null counts as absent and leaves the list empty. The other keys have no such exception:
      // null is no text and is refused.
      if (value.isNull()) continue;
      if (!value.isList()) throw ArgumentError("\"iceServers\" must be a list");
      if (value.asList().size() > kMaxIceServers) throw ArgumentError("Too many ICE servers");
      for (const auto& server : value.asList()) config.iceServers.push_back(readIceServer(server));
    } else if (key == "sdpSemantics") {
      // Checked but not stored, since a single value is accepted and the record has no field for
      // it.
      oneOf(value, key, {"unified-plan"});
    } else if (key == "bundlePolicy") {
      config.bundlePolicy = oneOf(value, key, {"balanced", "max-compat", "max-bundle"});
    } else if (key == "rtcpMuxPolicy") {
      config.rtcpMuxPolicy = oneOf(value, key, {"require", "negotiate"});
    } else if (key == "iceTransportPolicy") {
      config.iceTransportPolicy = oneOf(value, key, {"all", "relay"});
    } else if (key == "continualGatheringPolicy") {
      config.continualGatheringPolicy = oneOf(value, key, {"gather_once", "gather_continually"});
    } else {
      throw ArgumentError("Unknown configuration key: " + key);
    }
  }
  return config;
}

}  // namespace orvane::rtc
