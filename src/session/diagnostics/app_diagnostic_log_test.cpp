/*
 * Runs the diagnostic log against a real temporary directory and a fake loop whose UTC clock is
 * set by hand, then reads the written files back. A test usually initialises the log, records
 * events, settles a flush so the lines are on disk, and only then compares files and records.
 * After a normal start the log's own "started" record takes index 0 and sequence 1, so a test's
 * records begin at index 1. Files planted before the initialisation stand in for what earlier
 * runs, or other programs, left in the folder.
 */
#include "session/diagnostics/app_diagnostic_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "core/async/fake/fake_loop.h"
#include "core/json.h"
#include "session/diagnostics/testing/stored_diagnostics.h"

namespace orvane::session {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// 2026-03-10T12:00:00Z
constexpr std::int64_t kNow = 1'773'144'000'000'000;
constexpr std::int64_t kDay = 86'400'000'000;

using testing::jsonLinesOf;
using testing::readTextFile;

// lstat reports on the path itself, so a link would show its own mode and not its target's. The
// mask drops the file type but keeps setuid, setgid and sticky, so a match with 0700 also rules
// those bits out. A failed call leaves the zeroed struct and returns 0, which no test expects.
std::uint32_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

class AppDiagnosticLogTest : public ::testing::Test {
 protected:
  FakeLoop loop;
  fs::path support;
  fs::path folder;
  std::shared_ptr<AppDiagnosticLog> log;

  void SetUp() override {
    // mkdtemp writes the chosen name into this buffer, so it has to be a modifiable array.
    char pattern[] = "/tmp/orvane-diagnostics-XXXXXX";
    support = ::mkdtemp(pattern);
    // Only the path is set; the folder itself is left to the log or to a test that plants
    // something there first.
    folder = support / "diagnostics";
    loop.setUtcNowMicroseconds(kNow);
    log = AppDiagnosticLog::create({[this] { return support; }, "0.1.0", "21"});
  }

  void TearDown() override {
    // The flush comes before the directory is removed, so that queued lines are not still being
    // written into a tree that is being deleted.
    settle(log->flush());
    log.reset();
    fs::remove_all(support);
  }

  template <typename T>
  T settle(const Future<T>& future) {
    return testing::settleWithFileWorker(loop, future);
  }

  void initialise() { settle(log->init()); }

  std::vector<fs::path> logFiles() const { return testing::diagnosticLogFiles(folder); }
  std::vector<ValueMap> storedLines() const { return testing::storedDiagnosticRecords(folder); }

  // The folder must exist already, because ofstream creates no directories and would fail
  // silently. The temporary stream closes at the end of the statement, so the bytes are in place
  // before the next step.
  void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(folder / name, std::ios::binary) << content;
  }
};

TEST_F(AppDiagnosticLogTest, StoresWhitelistedRecordsAsPrivateJsonLinesAndNoSecret) {
  initialise();
  ASSERT_FALSE(log->isDisabled());
  const auto sessionId = log->createSessionId();
  // Each field meets a different rule: "phase" is kept, "accessToken" and "message" disappear with
  // their keys, "reason" and "code" keep the key but their value becomes "unknown", and
  // "interfaces" is filtered element by element down to "wifi".
  log->record("status", "session",
              ValueMap{{"phase", "connected"},
                       {"accessToken", "SECRET-ACCESS-TOKEN"},
                       {"reason", "Bearer SECRET-BEARER"},
                       {"code", "SECRET-CODE"},
                       {"message", "password=SECRET-PASSWORD"},
                       {"interfaces", ValueList{"wifi", "SECRET-SSID"}}},
              sessionId);
  // Sixteen hexadecimal digits have the right form, so this shows that form alone does not get a
  // session id stored.
  log->record("status", "session", ValueMap{{"phase", "failed"}}, std::string("ffffffffffffffff"));
  log->record(
      "stage", "control-request",
      ValueMap{{"requestId", "SECRET-REQUEST-ID-NOT-HEX-SECRET"}, {"requestStage", "token"}});
  // Neither this record nor the next leaves a line: the scope here is not listed, and "lifecycle"
  // is not accepted under "session", although the export test below keeps it under "app".
  log->record("anything", "secrets", ValueMap{{"phase", "connected"}});
  log->record("lifecycle", "session");
  settle(log->flush());

  EXPECT_EQ(modeOf(folder), 0700u);
  const auto files = logFiles();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "diagnostic-20260310-000000.log");
  EXPECT_EQ(modeOf(files[0]), 0600u);

  const auto lines = storedLines();
  // The "started" record plus the two "status" records and the "stage" record.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].get("event"), Value("started"));
  EXPECT_EQ(lines[0].get("sequence"), Value(1));
  std::vector<std::string> keys;
  for (const auto& [key, value] : lines[1]) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "utc", "sequence", "monotonicMs",
                                            "processId", "sessionId", "platform", "role", "version",
                                            "build", "channel", "scope", "event", "fields"}));
  EXPECT_EQ(lines[1].get("utc"), Value("2026-03-10T12:00:00.000Z"));
  EXPECT_EQ(lines[1].get("sessionId"), Value(sessionId));
  EXPECT_EQ(toJson(lines[1].get("fields")),
            R"({"phase":"connected","reason":"unknown","code":"unknown","interfaces":["wifi"]})");
  EXPECT_FALSE(lines[2].contains("sessionId")) << "an id this run never handed out";
  EXPECT_EQ(toJson(lines[3].get("fields")), R"({"requestStage":"token"})");

  const auto exported = settle(log->exportSnapshot());
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(modeOf(*exported), 0600u);
  // The export lies in the same folder, so this scan covers it together with the log file.
  for (const auto& file : fs::directory_iterator(folder)) {
    EXPECT_EQ(readTextFile(file.path()).find("SECRET"), std::string::npos) << file.path();
  }
}

TEST_F(AppDiagnosticLogTest, RecordsBeforeInitAreLostWithoutATrace) {
  log->record("status", "session", ValueMap{{"phase", "idle"}});
  initialise();
  log->record("status", "session", ValueMap{{"phase", "idle"}});
  settle(log->flush());
  const auto lines = storedLines();
  ASSERT_EQ(lines.size(), 2u);
  // Sequence 2 directly after "started" shows that the early record used up no number, unlike a
  // record dropped from a full queue.
  EXPECT_EQ(lines[1].get("sequence"), Value(2));
  EXPECT_FALSE(lines[1].contains("droppedBefore"));
}

TEST_F(AppDiagnosticLogTest, KeepsWritingWhenALaterLoopTakesOverTheProcess) {
  initialise();
  log->record("status", "session", ValueMap{{"phase", "idle"}});
  settle(log->flush());
  const std::size_t before = storedLines().size();
  {
    // A second run in the same process, on a loop of its own, after the
    // first loop has ended its work.
    FakeLoop later;
    later.setUtcNowMicroseconds(kNow);
    log->record("status", "session", ValueMap{{"phase", "signaling"}});
    const Future<void> flushed = log->flush();
    // The fixture's settle drives the first loop, so this one is pumped by hand. Each round runs
    // the later loop before it checks the future, and the 5000 sleeps of 1 ms bound the wait at
    // roughly five seconds or a little more.
    for (int i = 0; i < 5000 && (later.runUntilIdle(), !flushed.isDone()); ++i) {
      std::this_thread::sleep_for(1ms);
    }
    later.resultOf(flushed);
  }
  const auto lines = storedLines();
  // Exactly one more line: the change of loop brings no second "started" record.
  ASSERT_EQ(lines.size(), before + 1);
  EXPECT_EQ(lines.back().get("fields").asMap().get("phase"), Value("signaling"));
}

TEST_F(AppDiagnosticLogTest, RefusesAFolderThatIsALinkOrAFile) {
  const auto target = support / "elsewhere";
  fs::create_directory(target);
  // The target is an ordinary directory, so the refusal can only come from the link.
  fs::create_directory_symlink(target, folder);
  initialise();
  EXPECT_TRUE(log->isDisabled());
  log->record("status", "session", ValueMap{{"phase", "idle"}});
  settle(log->flush());
  EXPECT_TRUE(fs::is_empty(target));
  EXPECT_FALSE(settle(log->exportSnapshot()).has_value());

  // Removes the link and not the directory behind it, freeing the name for a plain file.
  fs::remove(folder);
  std::ofstream(folder) << "not a folder";
  // A new log is needed, since the first one stays disabled and its init() would only return the
  // same finished future.
  auto second = AppDiagnosticLog::create({[this] { return support; }, "0.1.0", "21"});
  settle(second->init());
  EXPECT_TRUE(second->isDisabled());
}

TEST_F(AppDiagnosticLogTest, NarrowsAnExistingFolderToTheOwner) {
  fs::create_directory(folder);
  // Set explicitly because the umask limits what create_directory grants; the initialisation must
  // then narrow 0777 to 0700.
  fs::permissions(folder, fs::perms::all);
  initialise();
  EXPECT_FALSE(log->isDisabled());
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(AppDiagnosticLogTest, ALinkPlantedAsALogFileDisablesTheLog) {
  fs::create_directory(folder, support);
  fs::permissions(folder, fs::perms::owner_all);
  const auto victim = support / "victim";
  std::ofstream(victim) << "keep";
  // This is the name the log gives its first file of the day, so its first write meets the link.
  fs::create_symlink(victim, folder / "diagnostic-20260310-000000.log");
  initialise();
  settle(log->flush());
  EXPECT_TRUE(log->isDisabled());
  EXPECT_EQ(readTextFile(victim), "keep");
}

TEST_F(AppDiagnosticLogTest, RotatesByDayAndSizeAndKeepsThreeFiles) {
  fs::create_directory(folder);
  writeFile("diagnostic-20260303-000000.log", "{}\n");  // seven days back: pruned
  writeFile("diagnostic-20260308-000000.log", "{}\n");
  // One byte over the limit. The file is young enough to stay, yet it goes while the older one of
  // 8 March remains, so its size and not the count of files removes it.
  writeFile("diagnostic-20260309-000000.log",
            std::string(AppDiagnosticLog::kMaxFileBytes + 1, 'x'));
  // Leaves 100 bytes free, too few for the "started" line. The log then opens number 000005, one
  // above the highest number present, and does not fill the gap from 000000.
  writeFile("diagnostic-20260310-000004.log",
            std::string(AppDiagnosticLog::kMaxFileBytes - 100, 'x'));
  writeFile("notes.log", "untouched");
  initialise();
  settle(log->flush());

  std::vector<std::string> names;
  for (const auto& file : logFiles()) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostic-20260308-000000.log",
                                             "diagnostic-20260310-000004.log",
                                             "diagnostic-20260310-000005.log"}))
      << "the started line did not fit the current file";
  EXPECT_EQ(readTextFile(folder / "notes.log"), "untouched");

  // The new day starts again at 000000 and makes a fourth file. The one of 8 March is only three
  // days old, so it is the limit of three files that removes it.
  loop.setUtcNowMicroseconds(kNow + kDay);
  log->record("status", "session", ValueMap{{"phase", "idle"}});
  settle(log->flush());
  names.clear();
  for (const auto& file : logFiles()) names.push_back(file.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostic-20260310-000004.log",
                                             "diagnostic-20260310-000005.log",
                                             "diagnostic-20260311-000000.log"}));
}

TEST_F(AppDiagnosticLogTest, CountsRecordsDroppedForQueueSpace) {
  auto initialising = log->init();
  // The initialisation has begun but is not settled, so the records wait in the queue. It holds
  // 256 lines, and the last four of the 260 find no room.
  for (int i = 0; i < 260; ++i) log->record("status", "session", ValueMap{{"attempt", i}});
  settle(initialising);
  settle(log->flush());
  log->record("status", "session", ValueMap{{"attempt", 999}});
  settle(log->flush());
  const auto lines = storedLines();
  ASSERT_EQ(lines.size(), 257u);
  EXPECT_EQ(lines[255].get("sequence"), Value(256));
  // Dropped records still use up numbers: the loop took 1 to 260, "started" took 261 and was
  // dropped too, so this record gets 262 and reports 4 + 1 = 5 lost.
  EXPECT_EQ(lines[256].get("sequence"), Value(262)) << "four overflowing records and the start";
  EXPECT_EQ(lines[256].get("droppedBefore"), Value(5));
}

TEST_F(AppDiagnosticLogTest, ThrottlesRetainedSourceChecks) {
  initialise();
  const ValueMap retained{{"retained", true}};
  // Both calls fall on the same virtual instant, so the second is suppressed. The two with
  // "retained" false below are both stored, as the throttle does not hold them back.
  log->record("source-retention-check", "host-controller", retained);
  log->record("source-retention-check", "host-controller", retained);
  log->record("source-retention-check", "host-controller", ValueMap{{"retained", false}});
  log->record("source-retention-check", "host-controller", ValueMap{{"retained", false}});
  // Virtual time must not pass while the worker writes: its step limit would fire.
  settle(log->flush());
  // Exactly the throttle period of 60'000 ms, so a record is let through at the limit itself and
  // not only after it.
  loop.advance(60s);
  log->record("source-retention-check", "host-controller", retained);
  settle(log->flush());
  EXPECT_EQ(storedLines().size(), 5u) << "started, one retained, two not retained, one after 60 s";
}

TEST_F(AppDiagnosticLogTest, ExportsOnlyValidRebuiltLines) {
  fs::create_directory(folder);
  const std::string valid =
      R"({"schemaVersion":1,"utc":"2026-03-09T01:02:03.004Z","sequence":3,"monotonicMs":4,)"
      R"("processId":"0123456789abcdef","platform":"macos","role":"host","version":"0.1.0",)"
      R"("build":"21","channel":"release","scope":"app","event":"lifecycle",)"
      R"("fields":{"state":"resumed"},"message":"drop me"})";
  // One acceptable line with an extra key, one that is not JSON and one that is JSON but lacks
  // most of the record. Only the first may reach the export, rebuilt without "message".
  writeFile("diagnostic-20260309-000000.log",
            valid + "\nnot json\n" + R"({"schemaVersion":1,"processId":"short"})" + "\n");
  initialise();
  const auto exported = settle(log->exportSnapshot());
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(exported->filename(), AppDiagnosticLog::kExportFileName);
  const auto lines = jsonLinesOf(readTextFile(*exported));
  // The planted line comes first and this run's "started" second, so older files precede newer
  // ones.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[0].contains("message"));
  EXPECT_EQ(lines[1].get("event"), Value("started"));
}

TEST_F(AppDiagnosticLogTest, AnExportWithNothingValidWritesNoFile) {
  initialise();
  settle(log->flush());
  // Opening the stream truncates the file, so the valid "started" line is gone and nothing
  // exportable remains.
  for (const auto& file : logFiles()) writeFile(file.filename().string(), "garbage\n");
  EXPECT_FALSE(settle(log->exportSnapshot()).has_value());
  EXPECT_FALSE(fs::exists(folder / AppDiagnosticLog::kExportFileName));
}

TEST_F(AppDiagnosticLogTest, RecordsUnhandledErrorsByCategoryAndPassesThemOn) {
  initialise();
  std::vector<std::string> passedOn;
  // Must be set before installErrorHandlers, which passes errors on to the hook it finds in place.
  loop.setErrorHook([&](std::exception_ptr error) { passedOn.push_back(errorTypeOf(error)); });
  log->installErrorHandlers();
  loop.reportError(std::make_exception_ptr(ProtocolFormatException("secret detail")));
  loop.reportError(std::make_exception_ptr(std::runtime_error("secret detail")));
  loop.reportError(std::make_exception_ptr(std::out_of_range("index 7")));
  loop.reportError(std::make_exception_ptr(std::invalid_argument("bad number")));
  settle(log->flush());
  const auto lines = storedLines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1].get("event"), Value("unhandled-error"));
  std::vector<std::string> types;
  for (std::size_t i = 1; i < lines.size(); ++i) types.push_back(lines[i].get("fields").asMap().get("errorType").asString());
  EXPECT_EQ(types, (std::vector<std::string>{"FormatException", "unknown", "ArgumentError", "ArgumentError"}));
  // The earlier hook receives the original error, so it still sees "ProtocolFormatException" where
  // the log stored the broader category "FormatException".
  EXPECT_EQ(passedOn, (std::vector<std::string>{"ProtocolFormatException", "unknown", "ArgumentError", "ArgumentError"}));
  // The hooks refer to the local passedOn, while TearDown still uses the loop after it is gone, so
  // both are cleared here.
  loop.setErrorHook({});
  loop.setFrameworkErrorHook({});
}

TEST_F(AppDiagnosticLogTest, UiFailuresAreFrameworkErrorsPassedToTheHandlerBefore) {
  struct Case {
    const char* name;
    bool frameworkHookBefore;
  };
  for (const Case& c : {Case{"a framework hook before", true}, Case{"only the loop's hook before", false}}) {
    SCOPED_TRACE(c.name);
    settle(log->flush());
    fs::remove_all(folder);
    // Handlers are installed once per log, so each case needs a log of its own; the folder was
    // emptied to make the line count start afresh.
    log = AppDiagnosticLog::create({[this] { return support; }, "0.1.0", "21"});
    initialise();
    std::vector<std::string> loopHook;
    std::vector<std::string> frameworkHook;
    loop.setErrorHook([&](std::exception_ptr error) { loopHook.push_back(errorTypeOf(error)); });
    if (c.frameworkHookBefore) {
      loop.setFrameworkErrorHook([&](std::exception_ptr error) { frameworkHook.push_back(errorTypeOf(error)); });
    }
    log->installErrorHandlers();
    loop.reportFrameworkError(std::make_exception_ptr(StateError("build failed")));
    settle(log->flush());
    const auto lines = storedLines();
    // Only "started" and one error. Had the failure gone on through the log's own unhandled-error
    // hook, a third line would appear.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].get("event"), Value("framework-error"));
    EXPECT_EQ(toJson(lines[1].get("fields")), R"({"errorType":"StateError"})");
    const std::vector<std::string> once{"StateError"};
    EXPECT_EQ(c.frameworkHookBefore ? frameworkHook : loopHook, once);
    EXPECT_TRUE((c.frameworkHookBefore ? loopHook : frameworkHook).empty());
    // Clearing also prepares the next case, which depends on finding no framework hook.
    loop.setErrorHook({});
    loop.setFrameworkErrorHook({});
  }
}

}  // namespace
}  // namespace orvane::session
