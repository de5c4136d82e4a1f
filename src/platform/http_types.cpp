/*
 * Splits absolute URLs into the parts a request needs, looks up headers by name and maps exchange
 * stages to their names and deadlines. HttpUrl::parse works from the outside in: scheme, fragment,
 * authority, then host and port, and throws ArgumentError at the first part it refuses. Header
 * lookups share one ASCII case comparison, and hostHeader() depends on parse having stored an IPv6
 * host without its brackets.
 */
#include "platform/http_types.h"

#include <charconv>

namespace orvane::platform {

namespace {

// Maps A to Z alone and ignores the locale, so header names and schemes compare the same on any
// machine; bytes above 0x7f pass unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

// Printable ASCII without space: what a request target may hold as sent.
bool isTargetChar(char c) { return c > 0x20 && c < 0x7f; }

}  // namespace

std::vector<std::string> headerValues(const HttpHeaders& headers, std::string_view name) {
  std::vector<std::string> values;
  for (const auto& header : headers) {
    if (equalsIgnoringAsciiCase(header.name, name)) values.push_back(header.value);
  }
  return values;
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equalsIgnoringAsciiCase(header.name, name)) return true;
  }
  return false;
}

std::string HttpUrl::hostHeader() const {
  // A colon in the host is taken as the sign of an IPv6 literal: "::1" with the explicit port 9443
  // gives "[::1]:9443".
  std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (explicitPort) out += ":" + std::to_string(port);
  return out;
}

HttpUrl HttpUrl::parse(std::string_view url) {
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) throw ArgumentError("Not an absolute URL");
  HttpUrl out;
  out.scheme = lower(url.substr(0, schemeEnd));
  if (out.scheme == "http" || out.scheme == "ws") {
    out.port = 80;
  } else if (out.scheme == "https" || out.scheme == "wss") {
    out.secure = true;
    out.port = 443;
  } else {
    throw ArgumentError("Unsupported URL scheme: " + out.scheme);
  }
  std::string_view rest = url.substr(schemeEnd + 3);
  // The fragment goes first, so a slash or question mark inside it cannot be taken for the end of
  // the authority: "h#/x" leaves "h".
  if (const auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const auto authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
  if (authority.find('@') != std::string_view::npos) throw ArgumentError("URL user information is not supported");

  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) throw ArgumentError("Malformed IPv6 host");
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') throw ArgumentError("Malformed URL authority");
      portText = after.substr(1);
      out.explicitPort = true;
    }
  } else {
    const auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      portText = authority.substr(colon + 1);
      // Set even when nothing follows the colon, so "h:" reaches the port check below and is
      // refused instead of falling back to the default.
      out.explicitPort = true;
      authority = authority.substr(0, colon);
    }
    out.host = std::string(authority);
  }
  if (out.host.empty()) throw ArgumentError("URL has no host");
  for (char c : out.host) {
    if (!isTargetChar(c) || c == '/' || c == '[' || c == ']') throw ArgumentError("Malformed URL host");
  }
  if (out.explicitPort) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
    // from_chars stops at the first non-digit, so end must be the end of the text: "8x" parses as
    // 8 but is refused. Comparing in unsigned catches 65536 before the cast, which would wrap it
    // to 0.
    if (portText.empty() || error != std::errc() || end != portText.data() + portText.size() || value == 0 ||
        value > 65535) {
      throw ArgumentError("Malformed URL port");
    }
    out.port = static_cast<std::uint16_t>(value);
  }
  if (target.empty()) {
    out.target = "/";
  } else if (target.front() == '?') {
    out.target = "/" + std::string(target);
  } else {
    out.target = std::string(target);
  }
  // Refuses spaces, control characters and non-ASCII bytes; a raw space or line break here would
  // split the request line.
  for (char c : out.target) {
    if (!isTargetChar(c)) throw ArgumentError("URL target holds a character that cannot be sent");
  }
  return out;
}

std::string_view httpStageName(HttpStage stage) {
  switch (stage) {
    case HttpStage::resolve:
      return "resolve";
    case HttpStage::connect:
      return "connect";
    case HttpStage::handshake:
      return "TLS handshake";
    case HttpStage::write:
      return "write";
    case HttpStage::headers:
      return "headers";
    case HttpStage::body:
      return "body";
  }
  return "unknown";
}

HttpStageDeadlines HttpStageDeadlines::all(TimePoint deadline) {
  return {deadline, deadline, deadline, deadline, deadline, deadline};
}

std::optional<TimePoint> HttpStageDeadlines::of(HttpStage stage) const {
  switch (stage) {
    case HttpStage::resolve:
      return resolve;
    case HttpStage::connect:
      return connect;
    case HttpStage::handshake:
      return handshake;
    case HttpStage::write:
      return write;
    case HttpStage::headers:
      return headers;
    case HttpStage::body:
      return body;
  }
  return std::nullopt;
}

}  // namespace orvane::platform
