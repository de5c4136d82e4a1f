// What /proc tells about a process: its stat line ("stat"), the boot time
// in /proc/stat ("boot", whose value then dates a stat line) and the
// desktop entry in its environ ("environ"). The first line names the
// reader; the rest is the file.
#include <string_view>

#include "fuzz_input.h"
#include "named_reader_input.h"
#include "native/host_bridge/linux/process_info.h"

namespace {

using orvane::fuzz::require;
namespace proc = orvane::native::linux_host;

// A stat line of a process started a second after the boot.
constexpr std::string_view kStatLine = "42 (fuzz) S 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 100 1 1";

void readStat(std::string_view text) {
  const auto start = proc::processStartOf(text, 1'700'000'000, 100);
  if (!start) return;
  require(start->startedAtMs >= 1'700'000'000'000);
  require(start->command.size() < text.size());
}

void readBoot(std::string_view text) {
  const auto boot = proc::bootTimeOf(text);
  if (!boot) return;
  const auto start = proc::processStartOf(kStatLine, *boot, 100);
  if (start) require(start->startedAtMs == (*boot + 1) * 1000);
}

void readEnviron(std::string_view text) {
  const auto file = proc::launchedDesktopFileOf(text);
  if (file) require(file->size() < text.size() && file->find('\0') == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = orvane::fuzz::namedReaderInput(data, size);
  if (!input) return 0;
  if (input->reader == "stat") {
    readStat(input->bytes);
  } else if (input->reader == "boot") {
    readBoot(input->bytes);
  } else if (input->reader == "environ") {
    readEnviron(input->bytes);
  }
  return 0;
}
