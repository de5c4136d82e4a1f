/*
 * Feeds fixed text to the /proc readers, so the results do not depend on the machine, then reads
 * the running test process once through the real files. The text cases pin which field or entry is
 * taken and which input yields nothing.
 */
#include "native/host_bridge/linux/process_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace orvane::native::linux_host {
namespace {

using namespace std::string_literals;

TEST(ProcessInfoTest, StatLinesGiveTheCommandAndTheStartTime) {
  constexpr std::int64_t kBoot = 1'700'000'000;
  struct Case {
    std::string stat;
    std::optional<std::string> command;
    std::int64_t startedAtMs = 0;
  };
  // The start time is the nineteenth value after the state letter: 250 ticks at 100 per second are
  // 2.5 s, so 2500 ms after the boot. The name runs to the last closing parenthesis, as it may
  // hold some itself.
  const Case cases[] = {
      {"42 (editor) S 1 42 42 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 250 1 1", "editor", kBoot * 1000 + 2500},
      {"7 (a) b) c) R 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 100\n", "a) b) c", (kBoot + 1) * 1000},
      {"9 (short) S 1 2", std::nullopt},
      {"9 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -1", std::nullopt},
      {"no command 1 2 3", std::nullopt},
      // A start time past any plausible date, and one whose milliseconds
      // would not fit.
      {"9 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 18446744073709551615", std::nullopt},
      {"9 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 92233720368547758", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto start = processStartOf(c.stat, kBoot, 100);
    ASSERT_EQ(start.has_value(), c.command.has_value()) << c.stat;
    if (!start) continue;
    EXPECT_EQ(start->command, *c.command);
    EXPECT_EQ(start->startedAtMs, c.startedAtMs);
  }
  // Boot seconds this large overflow 64 bits once turned into milliseconds.
  EXPECT_FALSE(processStartOf(cases[0].stat, std::int64_t{1} << 62, 100));
  EXPECT_FALSE(processStartOf(cases[0].stat, -1, 100));
  // Ticks per second divide the start time, so zero must give no result.
  EXPECT_FALSE(processStartOf(cases[0].stat, kBoot, 0));
}

TEST(ProcessInfoTest, BootTimeAndLaunchedDesktopFile) {
  EXPECT_EQ(bootTimeOf("cpu  1 2 3\nbtime 1700000000\nprocesses 5\n"), 1'700'000'000);
  EXPECT_EQ(bootTimeOf("cpu 1\nbtime x\n"), std::nullopt);
  EXPECT_EQ(bootTimeOf("xbtime 5\n"), std::nullopt);

  // The s suffix keeps the embedded NULs; as a plain literal the text would end at the first one.
  EXPECT_EQ(launchedDesktopFileOf("HOME=/h\0GIO_LAUNCHED_DESKTOP_FILE=/a.desktop\0PATH=/bin\0"s), "/a.desktop");
  EXPECT_EQ(launchedDesktopFileOf("GIO_LAUNCHED_DESKTOP_FILE=/a\0GIO_LAUNCHED_DESKTOP_FILE=/b"s), "/b");
  EXPECT_EQ(launchedDesktopFileOf("XGIO_LAUNCHED_DESKTOP_FILE=/a\0"s), std::nullopt);
}

TEST(ProcessInfoTest, ReadsThisProcess) {
  const auto info = readProcessInfo(static_cast<std::int32_t>(::getpid()));
  ASSERT_TRUE(info.has_value());
  EXPECT_FALSE(info->command.empty());
  EXPECT_GT(info->startedAtMs, 0);
  EXPECT_TRUE(info->programPath.has_value());
}

}  // namespace
}  // namespace orvane::native::linux_host
