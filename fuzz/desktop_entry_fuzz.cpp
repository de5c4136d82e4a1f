// Desktop entries as the application catalog reads them, and their Exec
// lines.
#include <filesystem>

#include "fuzz_input.h"
#include "native/host_bridge/applications/desktop_entry.h"

namespace {

using orvane::fuzz::require;

void requireUsable(const std::vector<std::string>& argv) { require(!argv.empty() && !argv.front().empty()); }

// The entry is read from memory, as if from this path.
void readEntry(std::string_view text) {
  const auto application = orvane::native::applicationOfEntry(
      text, "/usr/share/applications/org.example.Fuzz.desktop", "org.example.Fuzz.desktop");
  if (!application) return;
  requireUsable(application->argv);
  require(std::filesystem::path(application->argv.front()).is_absolute());
  require(!application->name.empty() && application->name.size() <= 512 &&
          application->name.find('\0') == std::string::npos);
}

void readExec(std::string_view text) {
  const auto argv = orvane::native::parseExecLine(text, "Editor", std::string("editor"), "/usr/share/applications/e");
  if (argv) requireUsable(*argv);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvane::fuzz::viewOf(data, size);
  readEntry(text);
  readExec(text);
  return 0;
}
