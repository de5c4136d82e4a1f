// Steps the sharing benchmarks share, on top of the end-to-end rig.
#pragma once

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/rig/sharing_run.h"
#include "platform/process.h"
#include "rtc/testing/private_network.h"

namespace orvane::e2e {

// A memory figure ("VmRSS:", "RssAnon:", ...) of /proc/PROCESS/status in
// MB; PROCESS is a process id or "self".
inline double statusMb(const std::string& process, const std::string& field) {
  std::ifstream status("/proc/" + process + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}

inline std::int64_t steadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Whether a "colour" line's centre shows the colour 0xRRGGBB: within 48 a
// channel, far beyond a video codec's rounding and the phone's own change
// threshold (32), far within the test windows' colour steps (0x99 and more).
inline bool shows(const ValueMap& line, std::uint32_t colour) {
  const auto* text = line.get("centre").ifString();
  return text != nullptr && centreShows(*text, colour, 48);
}

struct Connection {
  // When the join command left for the phone; when the phone decoded its
  // first frame, and its first frame of the window's colour (when asked
  // for), all CLOCK_MONOTONIC nanoseconds.
  std::int64_t joinedAtNs = 0;
  std::int64_t firstFrameNs = 0;
  std::int64_t windowFrameNs = 0;
  // Joins the control server closed before the first frame (the phone
  // read a room the host was replacing, as it does right after the phone
  // left the previous one) and that were made again.
  int retries = 0;
};

// The phone joins the pairing's current room (leaving one it is in), lists
// the sources and selects the test window, as a phone user does, and waits
// for its first decoded frame (and, with a colour, for the window's).
inline Connection connect(SharingRun& run, std::optional<std::uint32_t> windowColour = std::nullopt) {
  using namespace std::chrono_literals;
  Connection connection;
  PhoneUnderTest& phone = *run.phone;
  const std::string source = run.testWindowSource();
  for (;; ++connection.retries) {
    if (connection.retries == 3) throw StepFailure("the control server closed three joins in a row\n" + run.story());
    const std::size_t mark = phone.mark();
    auto closed = [&] { return phone.find("signaling-closed", mark) != nullptr; };
    connection.joinedAtNs = steadyNs();
    phone.send(ValueMap{{"type", "join"}});
    run.expect("the phone in the room with its control channel open", [&] {
      return closed() || (phone.find("joined", mark) != nullptr &&
                          phone.find("channel", mark, [](const ValueMap& l) {
                            return l.get("label") == Value("control") && l.get("state") == Value("open");
                          }) != nullptr);
    }, 60s);
    if (closed()) continue;
    phone.send(ValueMap{{"type", "list-sources"}});
    run.expect("the test window among the phone's sources", [&] {
      return closed() || phone.find("sources", mark, [&](const ValueMap& line) {
        const auto* sources = line.get("sources").ifList();
        return sources != nullptr && std::any_of(sources->begin(), sources->end(), [&](const Value& s) {
                 return s.isMap() && s.asMap().get("id") == Value(source);
               });
      }) != nullptr;
    });
    if (closed()) continue;
    phone.send(ValueMap{{"type", "select"}, {"sourceId", source}});
    // Frames decoded before the join (on the connection it left) do not count.
    auto sinceJoin = [&](const ValueMap& l) {
      const auto* at = l.get("atNs").ifInt();
      return at != nullptr && *at >= connection.joinedAtNs;
    };
    const ValueMap* first = nullptr;
    const ValueMap* window = nullptr;
    run.expect("the test window's video on the phone", [&] {
      first = phone.find("colour", mark, sinceJoin);
      if (windowColour) {
        window = phone.find("colour", mark, [&](const ValueMap& l) { return sinceJoin(l) && shows(l, *windowColour); });
      }
      return closed() || (first != nullptr && (!windowColour || window != nullptr));
    }, 60s);
    if (closed()) continue;
    connection.firstFrameNs = first->get("atNs").asInt();
    if (window != nullptr) connection.windowFrameNs = window->get("atNs").asInt();
    return connection;
  }
}

// Why the benchmark's private network namespace could not be made; empty
// when it was.
inline std::string& networkProblem() {
  static std::string problem;
  return problem;
}

// A sharing benchmark's main: the private network namespace first (before
// any thread starts: a namespace is per thread), then the cases named (those
// the filter selects), each in a child process of its own, so that no case
// measures what an earlier one left in the process, and which ends, with its
// own helpers, when this process does; the exit status.
inline int runSharingBenchmarks(int argc, char** argv, const std::vector<std::string>& cases) {
  networkProblem() = rtc::testing::enterPrivateNetwork();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::string filter = benchmark::GetBenchmarkFilter();
  const std::regex selected(filter.empty() || filter == "all" ? "." : filter);
  int status = 0;
  for (const auto& name : cases) {
    if (!std::regex_search(name, selected)) continue;
    std::fflush(nullptr);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
      if (!platform::endWithParent(parent)) _exit(1);
      benchmark::RunSpecifiedBenchmarks("^" + name + "/");
      benchmark::Shutdown();
      std::fflush(nullptr);
      _exit(0);
    }
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    if (!WIFEXITED(childStatus) || WEXITSTATUS(childStatus) != 0) {
      std::fprintf(stderr, "%s ended abnormally (status %d)\n", name.c_str(), childStatus);
      status = 1;
    }
  }
  return status;
}

}  // namespace orvane::e2e
