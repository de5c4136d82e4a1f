// Short word commands for typing at a terminal ("pair LINK", "click 0.5 0.5",
// "type hello"), each turned into the JSON command lines the phone reads.
// README.md lists them.
#pragma once

#include <string>
#include <vector>

namespace orvane::phone {

// The JSON lines for one typed line (none for a blank line); FormatException
// for an unknown word or a missing or malformed argument.
std::vector<std::string> terminalCommandLines(const std::string& line);

}  // namespace orvane::phone
