// Where credentials may travel. A bearer token, a device header or a signaling
// socket's headers go only over TLS, or in clear to this machine's loopback
// interface (local development servers and tests).
#pragma once

#include <boost/url/url_view.hpp>
#include <string_view>

namespace orvane::session {

// "localhost", "::1" or an IPv4 address of the 127 block.
bool isLoopbackHost(const boost::urls::url_view& address);

// An authority with a host and no user information, and the scheme
// `secureScheme`, or `plainScheme` to a loopback host.
bool allowsCredentials(const boost::urls::url_view& address, std::string_view secureScheme,
                       std::string_view plainScheme);

// https, or http to a loopback host.
inline bool allowsHttpCredentials(const boost::urls::url_view& address) {
  return allowsCredentials(address, "https", "http");
}

// wss, or ws to a loopback host.
inline bool allowsSocketCredentials(const boost::urls::url_view& address) {
  return allowsCredentials(address, "wss", "ws");
}

// Schemes and hosts equal ignoring case, ports equal (a missing port counts as
// the scheme's default).
bool sameOrigin(const boost::urls::url_view& a, const boost::urls::url_view& b);

}  // namespace orvane::session
