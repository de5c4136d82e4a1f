// Request header fields in the order they are sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace orvane::session {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

}  // namespace orvane::session
