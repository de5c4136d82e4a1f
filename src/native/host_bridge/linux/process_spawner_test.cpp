/*
 * Runs a real shell through the spawner while a pipe is open here and lets it report whether it
 * sees the pipe's write end. The answer comes back through a file in a temporary directory, which
 * the test polls.
 */
#include "native/host_bridge/linux/process_spawner.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace orvane::native::linux_host {
namespace {

TEST(ProcessSpawner, LaunchedProgramsInheritNoDescriptorAboveStandardError) {
  std::string pattern = (std::filesystem::temp_directory_path() / "orvane-spawn-XXXXXX").string();
  const std::filesystem::path directory = ::mkdtemp(pattern.data());
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);  // not close-on-exec, as a socket opened without it
  const std::string report = (directory / "report").string();
  // The shell writes beside the report and renames it, so the poll never reads a half-written
  // word.
  const std::string script = "if test -e /proc/self/fd/" + std::to_string(ends[1]) +
                             "; then echo inherited > " + report + ".part; else echo clean > " + report +
                             ".part; fi; mv " + report + ".part " + report;
  ASSERT_TRUE(spawnProgram({"/bin/sh", "-c", script}, {}));
  std::string seen;
  // 1000 tries of 10 ms give the shell about ten seconds.
  for (int attempt = 0; attempt < 1000 && seen.empty(); ++attempt) {
    std::ifstream(report) >> seen;
    if (seen.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(seen, "clean");
  ::close(ends[0]);
  ::close(ends[1]);
  std::filesystem::remove_all(directory);
}

}  // namespace
}  // namespace orvane::native::linux_host
