/*
 * Turns application events into JSON lines and appends them to files in a private folder, so that
 * record() neither waits for the disk nor throws. init() prepares the folder on a file worker;
 * record() checks an event, builds its line and puts it in a bounded memory queue; drain() takes
 * lines from that queue one at a time. The flags draining_ and exporting_ keep writing and
 * exporting apart, and idleWaiter_ tells flush() when neither has work left. A failed step in
 * init() or drain() calls disable(), after which nothing is recorded.
 */
#include "session/diagnostics/app_diagnostic_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <regex>
#include <stdexcept>

#include "core/async/spawn.h"
#include "core/async/timeout.h"
#include "core/clock.h"
#include "core/errors.h"
#include "core/json.h"
#include "session/diagnostics/diagnostic_ids.h"
#include "session/diagnostics/diagnostic_log_files.h"
#include "session/diagnostics/diagnostic_schema.h"

namespace orvane::session {
namespace {

constexpr std::string_view kReleaseVersion = "0.1.0";
constexpr std::string_view kReleaseBuild = "21";

std::string versionOrUnknown(const std::string& version) {
  static const std::regex kVersion(R"(^\d{1,6}\.\d{1,6}\.\d{1,6}$)");
  return std::regex_match(version, kVersion) ? version : "unknown";
}

std::string buildOrUnknown(const std::string& build) {
  static const std::regex kBuild(R"(^\d{1,12}$)");
  return std::regex_match(build, kBuild) ? build : "unknown";
}

// 2026-01-01T00:00:00.000Z, with microseconds after the milliseconds when
// they are not zero.
std::string utcText(std::int64_t micros) {
  using namespace std::chrono;
  const sys_time<microseconds> time{microseconds(micros)};
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{time - day};
  const auto fraction = clock.subseconds().count();
  char text[40];
  std::snprintf(
      text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02lld.%03lld", static_cast<int>(date.year()),
      static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
      static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
      static_cast<long long>(clock.seconds().count()), static_cast<long long>(fraction / 1000));
  std::string result = text;
  // A fraction of 45,007 microseconds gives .045 above and 007 here, so .045007Z; 45,000 gives
  // .045Z.
  if (fraction % 1000 != 0) {
    std::snprintf(text, sizeof text, "%03lld", static_cast<long long>(fraction % 1000));
    result += text;
  }
  return result + "Z";
}

// createdAt_ and monotonicMs() both read this, so log times follow the loop's clock where there is
// one, a fake loop's included.
TimePoint loopNow() {
  Loop* loop = Loop::currentOrNull();
  return loop != nullptr ? loop->now() : Clock::now();
}

}  // namespace

// The accepted folder, opened once without following links.
struct AppDiagnosticLog::Folder {
  platform::UniqueFd fd;
};

AppDiagnosticLog& AppDiagnosticLog::instance() {
  static const std::shared_ptr<AppDiagnosticLog> kDefault = create(Options{
      [] { return platform::applicationSupportDirectory(); },
      std::string(kReleaseVersion),
      std::string(kReleaseBuild),
  });
  return *kDefault;
}

// The log must be owned by a shared_ptr from the start, because the coroutines call
// shared_from_this() to stay alive across their waits.
std::shared_ptr<AppDiagnosticLog> AppDiagnosticLog::create(Options options) {
  return std::shared_ptr<AppDiagnosticLog>(new AppDiagnosticLog(std::move(options)));
}

AppDiagnosticLog::AppDiagnosticLog(Options options)
    : options_(std::move(options)), createdAt_(loopNow()) {}

AppDiagnosticLog::~AppDiagnosticLog() = default;

std::shared_ptr<platform::FileWorker> AppDiagnosticLog::worker() {
  // The log outlives a loop when a process runs several in turn (tests,
  // benchmarks): a worker made for an ended loop would hand its results to
  // it.
  if (!worker_ || !worker_->deliversTo(Loop::current())) {
    worker_ = platform::FileWorker::create();
  }
  return worker_;
}

std::int64_t AppDiagnosticLog::monotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(loopNow() - createdAt_).count();
}

// The first call starts the work and later calls get the same future, so the folder is opened
// once. A failed step does not reach the caller: initialize() turns it into disable().
Future<void> AppDiagnosticLog::init() {
  if (!initialization_) {
    initialization_ = initialize();
  }
  return *initialization_;
}

Future<void> AppDiagnosticLog::initialize() {
  auto self = shared_from_this();
  try {
    // Set before the first wait, because record() drops everything until both are filled in. From
    // here lines are accepted and queue up until the folder is open.
    processId_ = createConnectionHealthLogInstanceId();
    metadata_ = ValueMap{
        {"platform", "macos"},
        {"role", "host"},
        {"version", versionOrUnknown(options_.version)},
        {"build", buildOrUnknown(options_.build)},
        {"channel", "release"},
    };
    auto files = worker();
    // Each step's future is named before it is awaited: temporaries inside a
    // co_await expression are not safe with this compiler.
    auto supportStep = files->run<std::filesystem::path>(options_.supportDirectory, kStepTimeout,
                                                         "application support directory");
    const auto support = co_await supportStep;
    const auto path = support / "diagnostics";
    auto statusStep = files->run<platform::FileStatus>(
        [path] { return platform::statNoFollow(path); }, kStepTimeout, "diagnostics status");
    const auto existing = co_await statusStep;
    if (existing.type != platform::FileType::notFound &&
        existing.type != platform::FileType::directory) {
      disable();
      co_return;
    }
    auto createStep = files->run<void>([path] { platform::createDirectories(path); }, kStepTimeout,
                                       "diagnostics folder");
    co_await createStep;
    // The folder is opened once, refusing a link in its place, and made
    // private through that descriptor; a link swapped in after the check is
    // never followed, and every later operation goes through the descriptor.
    auto openStep = files->run<std::shared_ptr<Folder>>(
        [path] {
          auto opened = std::make_shared<Folder>(Folder{platform::openDirectoryNoFollow(path)});
          // Type and owner are checked before the mode is changed, and the mode is read again
          // afterwards because the change must really have taken effect: 0750 & 077 leaves 050 and
          // is refused, 0700 leaves 0.
          struct stat status {};
          if (::fstat(opened->fd.get(), &status) != 0 || !S_ISDIR(status.st_mode) ||
              status.st_uid != ::geteuid() || ::fchmod(opened->fd.get(), 0700) != 0 ||
              ::fstat(opened->fd.get(), &status) != 0 || (status.st_mode & 077) != 0) {
            throw FileSystemException("Diagnostics folder is not private", path.string());
          }
          return opened;
        },
        kStepTimeout, "diagnostics permissions");
    auto folder = co_await openStep;
    if (disabled_) co_return;
    // From here scheduleDrain() no longer returns early for want of a folder, so a record() made
    // during the prune may already start writing.
    folder_ = folder;
    directory_ = path;
    const auto now = utcNowMicroseconds();
    auto pruneStep = files->run<void>([folder, now] { diagnostic_files::prune(folder->fd, now); },
                                      kStepTimeout, "diagnostics prune");
    co_await pruneStep;
    record("started", "app");
    // record() schedules a drain by itself, but returns early when it drops the line; lines queued
    // while the folder was being opened must still be written.
    scheduleDrain();
  } catch (...) {
    disable();
  }
}

void AppDiagnosticLog::installErrorHandlers() {
  if (errorHandlersInstalled_) {
    return;
  }
  errorHandlersInstalled_ = true;
  // The hooks may outlive the log. A weak pointer keeps them from holding it alive, and the
  // previous hooks still run once it is gone.
  std::weak_ptr<AppDiagnosticLog> weak = weak_from_this();
  Loop& loop = Loop::current();
  const Loop::ErrorHook previous = loop.errorHook();
  const Loop::ErrorHook previousFramework = loop.frameworkErrorHook() ? loop.frameworkErrorHook() : previous;
  loop.setFrameworkErrorHook([weak, previousFramework](std::exception_ptr error) {
    if (auto self = weak.lock()) self->recordFrameworkError(error);
    if (previousFramework) previousFramework(error);
  });
  loop.setErrorHook([weak, previous](std::exception_ptr error) {
    if (auto self = weak.lock()) {
      self->record("unhandled-error", "app", ValueMap{{"errorType", errorCategory(error)}});
      spawn(self->flush());
    }
    if (previous) {
      previous(error);
    }
    // Still unhandled: the loop reports it as such.
    std::rethrow_exception(error);
  });
}

void AppDiagnosticLog::recordFrameworkError(const std::exception_ptr& error) {
  record("framework-error", "app", ValueMap{{"errorType", errorCategory(error)}});
  spawn(flush());
}

// Needs a non-null pointer. Just a fixed category is returned, so messages, which may hold paths
// or other private text, stay out of the log. The first matching handler wins, so the general
// Exception handler has to follow the specific ones.
std::string AppDiagnosticLog::errorCategory(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const TimeoutException&) {
    return "TimeoutException";
  } catch (const SocketException&) {
    return "SocketException";
  } catch (const HandshakeException&) {
    return "HandshakeException";
  } catch (const FileSystemException&) {
    return "FileSystemException";
  } catch (const PlatformException&) {
    return "PlatformException";
  } catch (const MissingPluginException&) {
    return "MissingPluginException";
  } catch (const FormatException&) {
    return "FormatException";
  } catch (const StateError&) {
    return "StateError";
  } catch (const ArgumentError&) {
    return "ArgumentError";
  } catch (const std::invalid_argument&) {
    return "ArgumentError";
  } catch (const std::out_of_range&) {
    return "ArgumentError";
  } catch (const UnsupportedError&) {
    return "UnsupportedError";
  } catch (const Exception& other) {
    return other.errorType() == kUiToolkitErrorType ? std::string(kUiToolkitErrorType) : "unknown";
  } catch (...) {
    return "unknown";
  }
}

void AppDiagnosticLog::record(std::string_view event, std::string_view scope,
                              const ValueMap& fields, const std::optional<std::string>& sessionId) {
  if (disabled_ || !metadata_ || processId_.empty()) {
    return;
  }
  try {
    auto sanitized = sanitizeDiagnosticFields(scope, event, fields);
    if (!sanitized) {
      return;
    }
    std::optional<std::string> knownSession;
    // An id counts just when createSessionId() issued it and it is still in the list; otherwise
    // the line is written without a session.
    if (sessionId &&
        std::find(sessionIds_.begin(), sessionIds_.end(), *sessionId) != sessionIds_.end()) {
      knownSession = sessionId;
    }
    // Repeated positive checks are thinned out per scope and session, with keys such as
    // app/process/source-retention-check; a check where retained is not true skips the throttle.
    if (event == "source-retention-check" && sanitized->get("retained") == Value(true)) {
      const auto key =
          std::string(scope) + "/" + knownSession.value_or("process") + "/" + std::string(event);
      const auto now = monotonicMs();
      if (auto found = throttle_.find(key);
          found != throttle_.end() && now - found->second < kRetentionThrottleMs) {
        return;
      }
      if (throttle_.size() >= kMaxThrottleKeys) {
        throttle_.clear();
      }
      throttle_[key] = now;
    }

    ValueMap line;
    line.append("schemaVersion", 1);
    line.append("utc", utcText(utcNowMicroseconds()));
    line.append("sequence", ++sequence_);
    line.append("monotonicMs", monotonicMs());
    line.append("processId", processId_);
    if (knownSession) {
      line.append("sessionId", *knownSession);
    }
    for (const auto& [key, value] : *metadata_) {
      line.append(key, value);
    }
    line.append("scope", scope);
    line.append("event", event);
    line.append("fields", std::move(*sanitized));
    if (dropped_ > 0) {
      line.append("droppedBefore", dropped_);
    }
    auto encoded = toJson(Value(std::move(line))) + "\n";
    if (encoded.size() > kMaxLineBytes || queue_.size() >= kMaxQueuedLines ||
        queuedBytes_ + encoded.size() > kMaxQueuedBytes) {
      ++dropped_;
      return;
    }
    dropped_ = 0;
    queuedBytes_ += encoded.size();
    queue_.push_back(std::move(encoded));
    // The waiter exists from the first queued line until queue, drain and export are all idle.
    if (!idleWaiter_) {
      idleWaiter_.emplace();
    }
    scheduleDrain();
  } catch (...) {
    // Recording must never disturb the caller.
  }
}

void AppDiagnosticLog::scheduleDrain() {
  // One drain at a time keeps the lines in order; whatever arrives while it runs is picked up by
  // its loop.
  if (disabled_ || !folder_ || draining_ || exporting_ || queue_.empty()) {
    return;
  }
  spawn(drain(), [](std::exception_ptr) {});
}

Future<void> AppDiagnosticLog::drain() {
  auto self = shared_from_this();
  draining_ = true;
  while (!disabled_ && !exporting_ && !queue_.empty()) {
    auto line = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= line.size();
    auto folder = folder_;
    const auto now = utcNowMicroseconds();
    auto append =
        worker()->run<void>([folder, line = std::move(line),
                             now] { diagnostic_files::appendLine(folder->fd, line, now); },
                            kStepTimeout, "diagnostics append");
    try {
      co_await append;
    } catch (...) {
      disable();
    }
  }
  // Cleared before the check, since isIdle() looks at it. After a disable() in the loop, this call
  // is what releases flush(): the one inside disable() still saw draining_ set.
  draining_ = false;
  completeIdleWaiterIfIdle();
}

bool AppDiagnosticLog::isIdle() const { return queue_.empty() && !draining_ && !exporting_; }

void AppDiagnosticLog::completeIdleWaiterIfIdle() {
  if (idleWaiter_ && isIdle()) {
    // Moved out and cleared first, so that a record() made by whoever is woken sets up a new
    // waiter.
    auto waiter = std::move(*idleWaiter_);
    idleWaiter_.reset();
    waiter.complete();
  }
}

void AppDiagnosticLog::disable() {
  disabled_ = true;
  queue_.clear();
  queuedBytes_ = 0;
  completeIdleWaiterIfIdle();
}

// Just waits: writing is started elsewhere. It can take up to two step time-outs, one for
// initialisation and one for the queue, and a time-out is not reported to the caller.
Future<void> AppDiagnosticLog::flush() {
  auto self = shared_from_this();
  if (initialization_) {
    auto initialised = timeout(*initialization_, kStepTimeout);
    try {
      co_await initialised;
    } catch (...) {
      // A slow initialisation only shortens the flush.
    }
  }
  if (idleWaiter_ && !disabled_) {
    auto idle = timeout(idleWaiter_->future(), kStepTimeout);
    try {
      co_await idle;
    } catch (...) {
      // Whatever is still queued is written later.
    }
  }
}

Future<std::optional<std::filesystem::path>> AppDiagnosticLog::exportSnapshot() {
  auto self = shared_from_this();
  auto flushed = flush();
  co_await flushed;
  // Checked after the wait, because flush() may have timed out with a drain still running, or
  // another export may have begun meanwhile.
  if (disabled_ || !folder_ || draining_ || exporting_) {
    co_return std::nullopt;
  }
  exporting_ = true;
  auto running = runExport();
  // The flag follows the export itself and not the bounded wait below. It is cleared first,
  // because the two calls after it do nothing while it is set; lines recorded during the export
  // are then written.
  running.onComplete([self] {
    self->exporting_ = false;
    self->completeIdleWaiterIfIdle();
    self->scheduleDrain();
  });
  auto bounded = timeout(running, kStepTimeout);
  try {
    co_return co_await bounded;
  } catch (...) {
    co_return std::nullopt;
  }
}

Future<std::optional<std::filesystem::path>> AppDiagnosticLog::runExport() {
  auto self = shared_from_this();
  auto folder = folder_;
  // The path is just what the caller gets; the file is written through the descriptor. directory_
  // is set together with folder_, which exportSnapshot() has checked.
  const auto path = *directory_ / kExportFileName;
  const auto now = utcNowMicroseconds();
  // The worker's own limit is generous: the caller stops waiting after its
  // step time-out, and the flag must stay set until the export really ends.
  auto exportStep =
      worker()->run<bool>([folder, now] { return diagnostic_files::writeExport(folder->fd, now); },
                          std::chrono::hours(24), "diagnostics export");
  const bool written = co_await exportStep;
  co_return written ? std::optional(path) : std::nullopt;
}

std::string AppDiagnosticLog::createSessionId() {
  try {
    auto id = createConnectionHealthLogInstanceId();
    sessionIds_.push_back(id);
    // The oldest id goes first. A session pushed out this way can still record, but its lines no
    // longer carry its id.
    if (sessionIds_.size() > kMaxSessionIds) {
      sessionIds_.erase(sessionIds_.begin());
    }
    return id;
  } catch (...) {
    return "";
  }
}

}  // namespace orvane::session
