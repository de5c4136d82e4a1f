// Translation of standard ICE server URLs into the URI form GStreamer's
// webrtcbin takes: "stun://host:port" and
// "turn(s)://user:credential@host:port?transport=udp|tcp".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rtc/rtc_configuration.h"

namespace orvane::rtc {

struct IceServerUris {
  // webrtcbin holds one STUN server: the first one given.
  std::optional<std::string> stun;
  std::vector<std::string> turn;
  friend bool operator==(const IceServerUris&, const IceServerUris&) = default;
};

// "stun:host[:port]" -> "stun://host:port" (port 3478 by default). ArgumentError
// for a malformed URL; UnsupportedError for "stuns:", which webrtcbin lacks.
std::string stunUri(std::string_view url);

// "turn:host[:port][?transport=udp|tcp]" (port 3478) or "turns:..." (port
// 5349) with the user name and credential percent-encoded into the
// user-info part. ArgumentError for a malformed URL, an unknown parameter
// or a missing user name or credential.
std::string turnUri(std::string_view url, const std::string& username, const std::string& credential);

// The server a TURN URL names, in the form webrtcbin reports it: "host:port"
// (the default port filled in), and the transport to it: "udp" or "tcp" for
// "turn:", "tls" for "turns:". ArgumentError for a malformed URL.
struct TurnServerAddress {
  std::string hostPort;
  std::string transport;
};
TurnServerAddress turnServerAddress(std::string_view url);

// Every URL of every server, in order. Schemes are compared without case.
IceServerUris translateIceServers(const std::vector<RtcIceServer>& servers);

}  // namespace orvane::rtc
