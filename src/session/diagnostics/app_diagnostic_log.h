// The process-wide local diagnostic log. Layers record small typed events;
// each passes the record schema's whitelist, is queued in memory and written
// in the background as one JSON line to a private folder of the application
// data directory, bounded in size and age. A cleaned export can be made for a
// diagnostic report.
//
// Recording never fails and never blocks. When the log cannot work safely
// (its folder cannot be created or made private, is a file or a link, or a
// write fails) it switches itself off for the rest of the run.
//
// The folder is opened once without following links and every later file
// operation works relative to that descriptor, so a link swapped in for the
// folder or for a log file afterwards is never followed.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/future.h"
#include "core/async/loop.h"
#include "core/value.h"
#include "platform/file_worker.h"
#include "platform/files.h"

namespace orvane::session {

class AppDiagnosticLog : public std::enable_shared_from_this<AppDiagnosticLog> {
 public:
  struct Options {
    // Where the "diagnostics" folder lives; called on the file worker.
    std::function<std::filesystem::path()> supportDirectory;
    std::string version;
    std::string build;
  };

  static constexpr std::uint64_t kMaxFileBytes = 1'048'576;
  static constexpr std::size_t kMaxFiles = 3;
  static constexpr int kRetentionDays = 6;
  static constexpr std::size_t kMaxLineBytes = 16'384;
  static constexpr std::size_t kMaxQueuedLines = 256;
  static constexpr std::size_t kMaxQueuedBytes = 262'144;
  static constexpr Duration kStepTimeout = std::chrono::seconds(2);
  static constexpr std::uint64_t kMaxExportBytes = 3'145'728;
  static constexpr std::size_t kMaxSessionIds = 256;
  static constexpr std::int64_t kRetentionThrottleMs = 60'000;
  static constexpr std::size_t kMaxThrottleKeys = 256;
  static constexpr const char* kExportFileName = "orvane-diagnostics-export.log";

  // The single instance every layer records into (created on first use, for
  // the application data directory, this release's version and build).
  static AppDiagnosticLog& instance();
  // A separate log (tests).
  static std::shared_ptr<AppDiagnosticLog> create(Options options);

  AppDiagnosticLog(const AppDiagnosticLog&) = delete;
  AppDiagnosticLog& operator=(const AppDiagnosticLog&) = delete;
  ~AppDiagnosticLog();

  // Starts the initialisation on the first call; the same future on every
  // call; never fails.
  Future<void> init();
  // Makes the current loop's unhandled errors recorded as "unhandled-error"
  // and the UI toolkit's caught failures as "framework-error" (through
  // recordFrameworkError), each flushed and then passed to the hook that was
  // installed before. A framework failure with no framework hook before
  // goes to the unhandled-error hook that was in place (the executable's
  // printer), not through the log's own. Once per run; later calls do
  // nothing.
  void installErrorHandlers();
  // Records "framework-error" for an error the UI toolkit reports, and
  // starts a flush.
  void recordFrameworkError(const std::exception_ptr& error);

  // Never throws. Only schema-listed scopes, events and fields are kept; the
  // session id only when createSessionId handed it out in this run.
  void record(std::string_view event, std::string_view scope, const ValueMap& fields = {},
              const std::optional<std::string>& sessionId = std::nullopt);
  // Waits at most 2 s for the initialisation, then at most 2 s for the queue
  // to be written; never fails.
  Future<void> flush();
  // A cleaned copy of the stored records in a file beside them, or none.
  Future<std::optional<std::filesystem::path>> exportSnapshot();
  // A new diagnostic session id (16 hexadecimal digits), or "" when none
  // could be drawn.
  std::string createSessionId();

  bool isDisabled() const { return disabled_; }
  // The accepted folder; none until the initialisation accepted it.
  const std::optional<std::filesystem::path>& directory() const { return directory_; }

  // The "errorType" category of an error, as the record schema names it.
  static std::string errorCategory(const std::exception_ptr& error);

 private:
  explicit AppDiagnosticLog(Options options);

  struct Folder;

  Future<void> initialize();
  void disable();
  void scheduleDrain();
  Future<void> drain();
  void completeIdleWaiterIfIdle();
  bool isIdle() const;
  Future<std::optional<std::filesystem::path>> runExport();
  std::int64_t monotonicMs() const;
  std::shared_ptr<platform::FileWorker> worker();

  Options options_;
  std::shared_ptr<platform::FileWorker> worker_;
  std::shared_ptr<Folder> folder_;
  std::optional<std::filesystem::path> directory_;
  std::optional<ValueMap> metadata_;
  std::string processId_;
  std::int64_t sequence_ = 0;
  TimePoint createdAt_;
  std::deque<std::string> queue_;
  std::size_t queuedBytes_ = 0;
  std::int64_t dropped_ = 0;
  std::vector<std::string> sessionIds_;
  std::map<std::string, std::int64_t> throttle_;
  bool errorHandlersInstalled_ = false;
  bool disabled_ = false;
  bool draining_ = false;
  bool exporting_ = false;
  std::optional<Future<void>> initialization_;
  std::optional<Completer<void>> idleWaiter_;
};

}  // namespace orvane::session
