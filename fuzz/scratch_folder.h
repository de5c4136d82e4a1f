// For the targets whose readers take files: a folder of this process's own
// (mode 0700) under the temporary directory, removed when the process ends.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_input.h"

namespace orvane::fuzz {

inline const std::filesystem::path& scratchFolder() {
  static const std::filesystem::path folder = [] {
    auto path = std::filesystem::temp_directory_path() / ("orvane-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }();
  // Registered once the path is made, the clean-up runs before the path is
  // destroyed (exit runs them in the reverse order).
  static const bool removedAtExit = std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }) == 0;
  require(removedAtExit);
  return folder;
}

// Writes the bytes as the file name in the scratch folder; its path.
inline std::filesystem::path writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size) {
  const auto path = scratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  require(static_cast<bool>(out));
  return path;
}

}  // namespace orvane::fuzz
