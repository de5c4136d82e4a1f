// Starting a program directly (posix_spawn, no shell), detached from us.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvane::native::linux_host {

// Starts argv[0] (an absolute path) with argv and this process's
// environment plus the given entries; the child's pid, or none.
std::optional<std::int32_t> spawnProgram(const std::vector<std::string>& argv,
                                         const std::vector<std::string>& environment);

}  // namespace orvane::native::linux_host
