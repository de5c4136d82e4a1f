// The pairing link the host shows ("pellidor://pair?code=...&server=...
// [&version=1&hostKey=...]"): where to join and, when the link names it,
// which host key the room must have.
#pragma once

#include <optional>
#include <string>

namespace orvane::phone {

struct PairingLink {
  std::string code;
  // The control server's origin, "https://host[:port]".
  std::string server;
  std::optional<std::string> hostKey;
};

// Strict reader; FormatException naming what is wrong.
PairingLink parsePairingLink(const std::string& link);

// A server origin as typed by hand: "https://host[:port]" without path,
// query or user part; FormatException otherwise.
std::string checkedServerOrigin(const std::string& origin);

}  // namespace orvane::phone
