/*
 * Judges addresses by their parsed parts alone and resolves no names. Schemes and names are
 * lowered before they are compared, and a missing port is filled in from the scheme.
 */
#include "session/control_plane/credential_origin.h"

#include <cstdint>

#include "core/text.h"

namespace orvane::session {
namespace {

std::uint16_t effectivePort(const boost::urls::url_view& address) {
  if (address.has_port()) {
    return address.port_number();
  }
  const auto scheme = asciiLower(address.scheme());
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return 0;
}

}  // namespace

bool isLoopbackHost(const boost::urls::url_view& address) {
  switch (address.host_type()) {
    case boost::urls::host_type::ipv4:
      return address.host_ipv4_address().to_bytes()[0] == 127;
    case boost::urls::host_type::ipv6:
      return address.host_ipv6_address() == boost::urls::ipv6_address::loopback();
    case boost::urls::host_type::name:
      // The whole name must match, so "localhost.example.org" is not loopback.
      return asciiLower(address.host_name()) == "localhost";
    default:
      return false;
  }
}

bool allowsCredentials(const boost::urls::url_view& address, std::string_view secureScheme,
                       std::string_view plainScheme) {
  if (!address.has_authority() || address.encoded_host().empty() || address.has_userinfo()) {
    return false;
  }
  // Only the address is lowered here, so callers must pass both scheme arguments in lower case.
  const auto scheme = asciiLower(address.scheme());
  if (scheme == secureScheme) {
    return true;
  }
  return scheme == plainScheme && isLoopbackHost(address);
}

bool sameOrigin(const boost::urls::url_view& a, const boost::urls::url_view& b) {
  return asciiLower(a.scheme()) == asciiLower(b.scheme()) &&
         asciiLower(a.host()) == asciiLower(b.host()) && effectivePort(a) == effectivePort(b);
}

}  // namespace orvane::session
