// A helper program that ends must end the wait for its lines at once, even
// while a program it started keeps its output open, and its report must
// tell how it ended and what it wrote.
#include "platform/testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace orvane::platform::testing {
namespace {

TEST(ChildProcessTest, AnEndedProgramEndsTheWaitForItsLinesAndItsReportTellsHowAndWhatItWrote) {
  struct Ending {
    std::string script;
    std::string told;
  };
  for (const Ending& ending : {Ending{"exit 3", "exited with status 3"},
                               Ending{"kill -KILL $$", "was killed by signal 9 (Killed)"}}) {
    SCOPED_TRACE(ending.script);
    // The sleep keeps the output open after the shell has ended.
    ChildProcess program({"sh", "-c", "sleep 600 & echo $!; echo said; echo complained >&2; " + ending.script}, {});
    const auto holder = program.readLine(std::chrono::seconds(30));
    ASSERT_TRUE(holder);
    EXPECT_FALSE(program.waitForLine([](const std::string&) { return false; }, std::chrono::minutes(10)));
    kill(std::stoi(*holder), SIGKILL);

    EXPECT_FALSE(program.running());
    const std::string report = program.report();
    EXPECT_NE(report.find("sh (pid " + std::to_string(program.pid()) + ") " + ending.told), std::string::npos)
        << report;
    EXPECT_NE(report.find("said"), std::string::npos) << report;
    EXPECT_NE(report.find("complained"), std::string::npos) << report;
    EXPECT_EQ(program.errorOutput(), "complained\n");
  }
}

}  // namespace
}  // namespace orvane::platform::testing
