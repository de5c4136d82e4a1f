/*
 * Checks how facts about source selection become log records: what a record keeps, cuts down or
 * leaves out, when it is refused, and how the bridge prints it. The first tests call record
 * directly and read the returned JSON back with parseJson; the last goes through
 * BridgeCore::diagnose and a sink that keeps the lines. Each test builds its own diagnostics
 * object, so records kept in one do not count as duplicates in another.
 */
#include "native/host_bridge/sources/source_diagnostics.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/json.h"
#include "native/host_bridge/bridge/bridge_core.h"
#include "native/host_bridge/fake/fake_desktop.h"

namespace orvane::native {
namespace {

TEST(SourceDiagnosticsTest, DisabledRecordsNothing) {
  SourceSelectionDiagnostics diagnostics(false, "salt");
  EXPECT_EQ(diagnostics.record("focus", std::string("window:7"), {}, {}, std::nullopt, std::nullopt), std::nullopt);
}

TEST(SourceDiagnosticsTest, RecordsSortedAllowedFactsWithASaltedToken) {
  SourceSelectionDiagnostics diagnostics(true, "salt");
  auto line = diagnostics.record("validation", std::string("window:7"), {{"axTrusted", true}, {"secret", true}},
                                 {{"cgMatchCount", 40000}, {"axReadStatus", -40000}, {"title", 1}},
                                 std::string("complete"), std::string("available"));
  ASSERT_TRUE(line);
  auto map = parseJson(*line).asMap();
  EXPECT_FALSE(map.contains("secret"));
  EXPECT_FALSE(map.contains("title"));
  // Counters are held to the signed 16-bit range, so 40000 becomes 32767 and -40000 becomes
  // -32768.
  EXPECT_EQ(map.get("cgMatchCount"), Value(32767));
  EXPECT_EQ(map.get("axReadStatus"), Value(-32768));
  std::string token = map.get("sourceToken").asString();
  EXPECT_EQ(token.size(), 16u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // A missing "axReadStatus" would give npos on the left and fail here, so this checks its
  // presence as well as the sorted order.
  EXPECT_LT(line->find("\"axReadStatus\""), line->find("\"event\""));
  // The same fact is logged once; another salt gives another token.
  EXPECT_EQ(diagnostics.record("validation", std::string("window:7"), {{"axTrusted", true}},
                               {{"cgMatchCount", 40000}, {"axReadStatus", -40000}}, std::string("complete"),
                               std::string("available")),
            std::nullopt);
  SourceSelectionDiagnostics other(true, "other");
  auto otherLine = other.record("focus", std::string("window:7"), {}, {}, std::nullopt, std::nullopt);
  // Only the tokens are compared, because the two lines differ in their event anyway.
  EXPECT_NE(parseJson(*otherLine).asMap().get("sourceToken").asString(), token);
}

TEST(SourceDiagnosticsTest, NonCanonicalIdsCarryNoTokenAndTheSetStopsAt48) {
  SourceSelectionDiagnostics diagnostics(true, "salt");
  int kept = 0;
  for (const char* id : {"window:07", "window:+7", "window: 7", "window:0"}) {
    // These ids leave nothing in the record, so the changing windowCount is what keeps the four
    // records distinct; with a fixed count the second call would return none.
    auto line = diagnostics.record("focus", std::string(id), {}, {{"windowCount", kept}}, std::nullopt, std::nullopt);
    ASSERT_TRUE(line) << id;
    EXPECT_EQ(line->find("sourceToken"), std::string::npos) << id;
    ++kept;
  }
  EXPECT_NE(diagnostics.record("focus", std::string("display:1"), {}, {}, std::nullopt, std::nullopt)->find("sourceToken"),
            std::string::npos);
  ++kept;
  // Five records are kept by now, so i runs from 0 to 42 and brings the total to 48.
  for (int i = 0; kept < 48; ++i, ++kept) {
    ASSERT_TRUE(diagnostics.record("catalog", std::nullopt, {}, {{"windowCount", i}}, std::nullopt, std::nullopt));
  }
  // The count 9999 is new, so only the limit can explain the refusal.
  EXPECT_EQ(diagnostics.record("catalog", std::nullopt, {}, {{"windowCount", 9999}}, std::nullopt, std::nullopt),
            std::nullopt);
}

// Keeps the lines the bridge writes.
class RecordingSink final : public LogSink {
 public:
  void write(const std::string& line) override { lines.push_back(line); }
  std::vector<std::string> lines;
};

TEST(SourceDiagnosticsTest, TheBridgeWritesEachNewFactToItsLogOnce) {
  FakeDesktop desktop;
  auto sink = std::make_shared<RecordingSink>();
  BridgeCore core(desktop, BridgeOptions{42, true, "salt", 1, sink});
  core.diagnose("focus", std::string("display:1"), {{"axTrusted", true}}, {});
  core.diagnose("focus", std::string("display:1"), {{"axTrusted", true}}, {});
  ASSERT_EQ(sink->lines.size(), 1u);
  const std::string prefix = "[OrvaneSourceDiagnostics] ";
  ASSERT_EQ(sink->lines[0].substr(0, prefix.size()), prefix);
  EXPECT_EQ(parseJson(sink->lines[0].substr(prefix.size())).asMap().get("event"), Value("focus"));
}

}  // namespace
}  // namespace orvane::native
