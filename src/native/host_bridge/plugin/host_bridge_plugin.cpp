/*
 * Answers method channel calls by routing each one to its rule and turning the outcome into a
 * channel result or error. A call starts on the loop thread, where some arguments, the block state
 * and the generation are read; blocking work then moves to the query, input or launch executor
 * through runOn, and its outcome is posted back to the loop. Jobs hold the Shared state instead of
 * the plugin, so a job that outlives the plugin still has its desktop, core and catalog. Channel
 * handlers and watchers hold the plugin weakly and do nothing useful once it is gone.
 */
#include "native/host_bridge/plugin/host_bridge_plugin.h"

#include "core/async/timer.h"
#include "native/host_bridge/bridge/bridge_error.h"
#include "native/host_bridge/input/input_injection.h"
#include "native/host_bridge/sources/source_listing.h"
#include "native/host_bridge/sources/source_validation.h"
#include "native/host_bridge/input/window_focus.h"

namespace orvane::native {

// Member order matters: core is built from desktop and icons from catalog, and since members are
// destroyed in reverse, each goes before the object it was built from.
struct HostBridgePlugin::Shared {
  std::shared_ptr<Desktop> desktop;
  std::unique_ptr<BridgeCore> core;
  std::shared_ptr<ApplicationCatalog> catalog;
  std::unique_ptr<AppIcons> icons;
  OpenEnvironment openEnvironment;
};

namespace {

// Runs work on an executor and completes the future on the loop. The
// completer travels with the job and then with the posted result, so it is
// only ever dropped on the loop thread. A failure becomes a channel error
// with the fallback code; work given none must not fail.
Future<Value> runOn(Executor& executor, Loop& loop, std::optional<std::string> fallbackCode,
                    std::function<Value()> work) {
  // The future has to be taken here, before the completer moves into the job.
  Completer<Value> completer;
  Future<Value> future = completer.future();
  // The loop is captured by reference, so it must outlive every job still queued or running.
  executor.submit([completer = std::move(completer), &loop, fallbackCode = std::move(fallbackCode),
                   work = std::move(work)]() mutable {
    Value result;
    std::exception_ptr error;
    try {
      result = work();
    } catch (...) {
      // The conversion happens inside the catch, on the worker, because current_exception is only
      // set there. Without a fallback code the original exception travels on unchanged.
      error = fallbackCode ? std::make_exception_ptr(channelErrorFromError(std::current_exception(), *fallbackCode))
                           : std::current_exception();
    }
    loop.post([completer = std::move(completer), result = std::move(result), error]() mutable {
      if (error) {
        completer.completeError(error);
      } else {
        completer.complete(std::move(result));
      }
    });
  });
  return future;
}

// The permission methods never fail: a permission that cannot be checked
// (the display connection is gone, say) counts as not granted.
bool granted(const std::function<bool()>& check) {
  try {
    return check();
  } catch (...) {
    return false;
  }
}

bool screenRecordingGranted(Desktop& desktop) {
  return granted([&] { return desktop.screenRecordingGranted(); });
}

bool accessibilityGranted(Desktop& desktop) {
  return granted([&] { return desktop.accessibilityGranted(); });
}

// The two checks are independent: if one throws, that entry reads "denied" and the other still
// reports its own state.
Value permissionMap(Desktop& desktop) {
  return Value(ValueMap{{"screenRecording", Value(screenRecordingGranted(desktop) ? "granted" : "denied")},
                        {"accessibility", Value(accessibilityGranted(desktop) ? "granted" : "denied")}});
}

}  // namespace

// Must run on the loop thread, because loop_ binds to whichever loop is current here and later
// answers are posted to it.
HostBridgePlugin::HostBridgePlugin(const std::shared_ptr<Messenger>& messenger, HostBridgeDependencies deps)
    : loop_(Loop::current()),
      shared_(std::make_shared<Shared>()),
      methodChannel_(messenger, kHostBridgeChannel),
      eventChannel_(messenger, kHostBridgeEventChannel),
      systemState_(std::move(deps.systemState)),
      queryExecutor_(std::move(deps.queryExecutor)),
      inputExecutor_(std::move(deps.inputExecutor)),
      launchExecutor_(std::move(deps.launchExecutor)) {
  shared_->desktop = std::move(deps.desktop);
  // The desktop and the catalog have to be in Shared before core and icons are built from them; by
  // then deps.desktop and deps.catalog have been moved from and are empty.
  shared_->core = std::make_unique<BridgeCore>(*shared_->desktop, std::move(deps.options));
  shared_->catalog = std::move(deps.catalog);
  shared_->icons = std::make_unique<AppIcons>(*shared_->catalog, std::move(deps.iconDataDirs));
  shared_->openEnvironment = std::move(deps.openEnvironment);
}

std::shared_ptr<HostBridgePlugin> HostBridgePlugin::registerWith(const std::shared_ptr<Messenger>& messenger,
                                                                 HostBridgeDependencies dependencies) {
  // The constructor is private, so make_shared cannot reach it. The shared pointer must exist
  // before the callbacks below can take a weak one, which is why they are installed here and not
  // in the constructor.
  std::shared_ptr<HostBridgePlugin> plugin(new HostBridgePlugin(messenger, std::move(dependencies)));
  std::weak_ptr<HostBridgePlugin> weak = plugin;
  // The handler captures a weak pointer, so the channel that the plugin itself owns does not keep
  // the plugin alive.
  plugin->methodChannel_.setMethodCallHandler([weak](const MethodCall& call) -> Future<Value> {
    auto self = weak.lock();
    if (!self) throw MissingPluginException(call.method);
    return self->handle(call);
  });
  // A new listener is sent the current state at once. Later events carry changes only, so without
  // this first one it would not know about a block set before it subscribed.
  plugin->eventChannel_.setStreamHandler(StreamHandler{
      [weak](const Value&, EventSink sink) {
        auto self = weak.lock();
        if (!self) return;
        self->eventSink_ = sink;
        sink.success(BridgeState::availabilityMap(self->shared_->core->state.topReason()));
      },
      [weak](const Value&) {
        if (auto self = weak.lock()) self->eventSink_.reset();
      }});
  // The loop is captured as a plain pointer so that a callback can post without first locking the
  // plugin. The plugin is locked only inside the posted step, on the loop.
  Loop* loop = &plugin->loop_;
  plugin->shared_->desktop->watchActiveWindow([weak, loop] {
    loop->post([weak] {
      if (auto self = weak.lock()) self->releaseInputOutsideItsWindow();
    });
  });
  if (plugin->systemState_) {
    // The source may report from inside start, on this thread. Such a report is applied
    // immediately, so reasons already active block calls before registerWith returns; a report
    // from another thread is posted instead.
    plugin->systemState_->start([weak, loop](const std::string& reason, bool active) {
      auto apply = [weak, reason, active] {
        if (auto self = weak.lock()) self->setBlockReason(reason, active);
      };
      if (Loop::currentOrNull() == loop) {
        apply();
      } else {
        loop->post(apply);
      }
    });
  }
  return plugin;
}

HostBridgePlugin::~HostBridgePlugin() {
  // Reports are stopped before the channels lose their handlers.
  if (systemState_) systemState_->stop();
  methodChannel_.setMethodCallHandler(nullptr);
  eventChannel_.setStreamHandler(std::nullopt);
}

BridgeCore& HostBridgePlugin::core() { return *shared_->core; }

void HostBridgePlugin::setBlockReason(const std::string& reason, bool active) {
  // The reason is recorded before the release, and the release happens even if the reason was
  // already set or is not the top one. Only a change of the top is sent: with device-sleep on top,
  // setting screens-sleep lets go of held input but emits nothing.
  auto change = shared_->core->state.setBlockReason(reason, active);
  if (active) releaseHeldInput();
  if (change.topChanged) emitSystemStatus();
}

void HostBridgePlugin::emitSystemStatus() {
  // Without a listener the change is simply not sent; the next one to subscribe gets the state as
  // it is then.
  if (eventSink_) eventSink_->success(BridgeState::availabilityMap(shared_->core->state.topReason()));
}

// On the loop, never behind the input worker's queue: a release that
// arrives during a typed text waits for the one character being posted, and
// the text stops there.
void HostBridgePlugin::releaseHeldInput() { releaseInputHeldState(*shared_->core); }

void HostBridgePlugin::releaseInputOutsideItsWindow() {
  // No window means no held input to let go of. If the keyboard focus is still in the window, the
  // input stays held.
  auto window = shared_->core->state.heldInputWindow();
  if (window && !shared_->desktop->keyboardFocusIn(*window)) releaseHeldInput();
}

Future<Value> HostBridgePlugin::onQueryWorker(std::optional<std::string> fallbackCode,
                                              std::function<Value(Shared&)> work) {
  // The local copy keeps the job from capturing this, so it can run after the plugin is destroyed.
  std::shared_ptr<Shared> shared = shared_;
  return runOn(*queryExecutor_, loop_, std::move(fallbackCode),
               [shared, work = std::move(work)] { return work(*shared); });
}

// Runs on the loop. A failure found here is thrown, while one found on a worker arrives through
// the returned future. Names must match exactly, and an unknown one ends in
// MissingPluginException.
Future<Value> HostBridgePlugin::handle(const MethodCall& call) {
  const std::string& method = call.method;
  const Value& arguments = call.arguments;
  if (method == "permissionStatus") {
    return onQueryWorker(std::nullopt, [](Shared& s) { return permissionMap(*s.desktop); });
  }
  // The request shows no prompt: it runs the same check as permissionStatus and answers with a
  // boolean.
  if (method == "requestScreenRecordingPermission") {
    return onQueryWorker(std::nullopt, [](Shared& s) { return Value(screenRecordingGranted(*s.desktop)); });
  }
  if (method == "requestAccessibilityPermission") {
    return onQueryWorker(std::nullopt, [](Shared& s) { return Value(accessibilityGranted(*s.desktop)); });
  }
  if (method == "openScreenRecordingSettings" || method == "openAccessibilitySettings") {
    // There is no privacy pane to open on this desktop.
    return makeReadyFuture(Value(false));
  }
  if (method == "systemStatus") {
    return makeReadyFuture(BridgeState::availabilityMap(shared_->core->state.topReason()));
  }
  if (method == "listApplications") {
    // The block is checked twice. This check refuses before any work is queued; the one after the
    // listing turns a block set during the scan into a failure instead of returning a list.
    if (auto reason = shared_->core->state.topReason()) {
      throw channelErrorFromError(std::make_exception_ptr(BridgeError::systemUnavailable(*reason)),
                                  "application_list_failed");
    }
    return onQueryWorker("application_list_failed", [](Shared& s) {
      Value list(s.catalog->applications(s.desktop->runningApplications()));
      s.core->state.ensureSystemAvailable();
      return list;
    });
  }
  if (method == "openApplication") return openApplication(arguments);
  if (method == "listSources") {
    return onQueryWorker("source_list_failed", [](Shared& s) { return Value(listSourceDescriptors(*s.core)); });
  }
  if (method == "validateSelectedSource") {
    // The arguments are captured by value, because the call they belong to is only a reference and
    // the job may run after this method returns.
    return onQueryWorker("source_validation_failed",
                         [arguments](Shared& s) { return validateSourceSelection(*s.core, arguments); });
  }
  if (method == "appIcons") {
    return onQueryWorker("app_icons_failed", [arguments](Shared& s) { return s.icons->appIcons(*s.core, arguments); });
  }
  if (method == "captureWindowThumbnail") {
    return onQueryWorker("thumbnail_failed",
                         [arguments](Shared& s) { return captureWindowThumbnail(*s.core, arguments); });
  }
  if (method == "focusSource") {
    // A stop after receipt keeps the window where it is.
    const std::uint64_t generation = shared_->core->state.generation();
    // The generation was read on the loop when the call arrived. Read inside the job, it would
    // already include a stop that came while the job was waiting, and the window would be focused
    // anyway.
    return onQueryWorker("focus_failed", [arguments, generation](Shared& s) {
      focusSource(*s.core, arguments, generation);
      return Value();
    });
  }
  if (method == "injectControl") return injectControl(arguments);
  if (method == "releaseRemoteInput") {
    releaseHeldInput();
    return makeReadyFuture(Value());
  }
  throw MissingPluginException(method);
}

Future<Value> HostBridgePlugin::injectControl(const Value& arguments) {
  std::uint64_t generation = 0;
  try {
    // Refuses when the system is blocked and otherwise returns the generation at receipt. The
    // arguments are not looked at until the job runs, so a malformed message on a blocked system
    // is answered with system_unavailable.
    generation = shared_->core->state.receiveInput();
  } catch (...) {
    throw channelErrorFromError(std::current_exception(), "input_failed");
  }
  std::shared_ptr<Shared> shared = shared_;
  // One serial worker keeps the posts of successive messages in receipt order.
  return runOn(*inputExecutor_, loop_, "input_failed", [shared, arguments, generation] {
    // The generation from receipt lets the job notice a release that came while it was queued; it
    // then fails with input_interrupted and posts nothing.
    native::injectControl(*shared->core, arguments, generation);
    return Value();
  });
}

// The id is checked before the block state, so a bad bundleId is answered with invalid_arguments
// even while the system is blocked.
Future<Value> HostBridgePlugin::openApplication(const Value& arguments) {
  const std::string fallback = "application_open_failed";
  std::string bundleId;
  std::uint64_t generation = 0;
  double deadline = 0;
  try {
    const ValueMap* map = arguments.ifMap();
    const Value* id = map ? map->find("bundleId") : nullptr;
    if (!id || !id->isString()) throw ApplicationCatalogError(ApplicationCatalogError::Kind::invalidBundleID);
    bundleId = id->asString();
    generation = shared_->core->state.receiveInput();
    // An absolute point on the uptime clock, fixed at receipt, so time spent waiting for the
    // launch executor counts against it.
    deadline = shared_->openEnvironment.uptime() + kOpenDeadlineSeconds;
  } catch (...) {
    throw channelErrorFromError(std::current_exception(), fallback);
  }
  // Answered once: by the open, or by the deadline when the open never ends.
  Completer<Value> answer;
  std::shared_ptr<Shared> shared = shared_;
  // Called on the loop by both the timer and the finished open, so testing isCompleted first is
  // enough to let just one of them answer. Copies of the completer share one state.
  auto reply = [shared, answer, fallback](std::exception_ptr error) {
    if (answer.isCompleted()) return;
    // A block that is active at answer time replaces the outcome, even a successful open.
    if (auto reason = shared->core->state.topReason()) {
      error = std::make_exception_ptr(BridgeError::systemUnavailable(*reason));
    }
    if (error) {
      answer.completeError(std::make_exception_ptr(channelErrorFromError(error, fallback)));
    } else {
      answer.complete(Value());
    }
  };
  auto guard = std::make_shared<Timer>(Timer::oneShot(
      std::chrono::duration_cast<Duration>(std::chrono::duration<double>(kOpenDeadlineSeconds)), [reply] {
        reply(std::make_exception_ptr(ApplicationCatalogError(ApplicationCatalogError::Kind::windowRestoreFailed)));
      }));
  // The job gets the same deadline as the timer, so an open that is still making progress can give
  // up by itself; the timer covers one that never returns.
  Future<Value> opened = runOn(*launchExecutor_, loop_, fallback, [shared, bundleId, generation, deadline] {
    native::openApplication(*shared->core, *shared->catalog, shared->openEnvironment, bundleId, generation, deadline);
    return Value();
  });
  // An open that finishes after the deadline still gets here, but reply then finds the answer
  // completed and drops the outcome. Capturing guard keeps the timer alive until the open ends.
  opened.onComplete([opened, reply, guard] {
    guard->cancel();
    reply(opened.hasError() ? opened.error() : nullptr);
  });
  return answer.future();
}

}  // namespace orvane::native
