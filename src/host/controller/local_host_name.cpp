/*
 * Reads the name into a zeroed buffer whose last byte stays unused, so even a cut-off name is
 * terminated.
 */
#include "host/controller/local_host_name.h"

#include <unistd.h>

#include <array>

namespace orvane::host {

std::optional<std::string> localHostName() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) return std::nullopt;
  return std::string(buffer.data());
}

}  // namespace orvane::host
