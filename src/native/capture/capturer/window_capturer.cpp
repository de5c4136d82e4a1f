// The capturer's operations: start or switch, pause, stop, their failures,
// time-outs and the status map.
#include "native/capture/capturer/window_capturer.h"

#include <syslog.h>

#include <cstdio>

#include "native/capture/capturer/capture_error.h"
#include "native/capture/capturer/capture_geometry.h"

namespace orvane::native::capture {
namespace {

constexpr const char* kStarting = "starting";
constexpr const char* kAwaitingFirstFrame = "awaiting-first-frame";
// The frame delivery writes this state as a literal of its own, so the two texts must stay equal.
constexpr const char* kStreaming = "streaming";
constexpr const char* kFailed = "failed";
constexpr const char* kIdle = "idle";

constexpr const char* kOperationFailed = "capture-operation-failed";
constexpr const char* kOperationTimeout = "operation-timeout";
// failCapture compares its reason with this text, because a delivered frame overrides this failure
// and no other.
constexpr const char* kFirstFrameTimeoutReason = "first-frame-timeout";
constexpr const char* kStreamStopped = "stream-stopped";

// The screen's backing scale: this desktop draws windows at one pixel per
// point.
constexpr double kScreenScale = 1.0;

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }


std::int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

CaptureOutputs CaptureOutputs::system() {
  return CaptureOutputs{
      [](const std::string& line) { syslog(LOG_INFO, "%s", line.c_str()); },
      [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); },
      steadyNowNs,
  };
}

void WindowCapturer::log(const std::string& line) const {
  if (outputs_.log) outputs_.log(line);
}

std::int64_t WindowCapturer::monotonicNs() const { return outputs_.monotonicNs ? outputs_.monotonicNs() : steadyNowNs(); }

// One start or switch on its way through the callbacks, which share it. Its generation ties it to
// the capturer's state: once generation_ has moved on, the operation is superseded and may only
// finish with an error.
struct WindowCapturer::Operation {
  std::uint64_t generation = 0;
  std::uint32_t id = 0;
  bool display = false;
  int framesPerSecond = 30;
  Completion completion;
  // Under the capturer's mutex: only the first completion acts.
  bool completed = false;
  // Loop thread.
  TimerId watchdog = 0;
  // Filled in by onShareableContent and read by installStream, which may run later, after the
  // previous stream has stopped.
  ShareableSource source;
  StreamConfiguration configuration;
};

std::shared_ptr<WindowCapturer> WindowCapturer::create(std::shared_ptr<CaptureBackend> backend,
                                                       std::shared_ptr<rtc::VideoTrackSource> source,
                                                       CaptureOutputs outputs) {
  std::shared_ptr<WindowCapturer> capturer(
      new WindowCapturer(std::move(backend), std::move(source), std::move(outputs)));
  // The capturer owns the source, so a strong reference in the source's handler would be a cycle
  // that keeps both alive.
  std::weak_ptr<WindowCapturer> weak = capturer;
  capturer->source_->setKeyFrameRequestHandler([weak] {
    if (auto self = weak.lock()) self->requestFreshFrame();
  });
  return capturer;
}

WindowCapturer::WindowCapturer(std::shared_ptr<CaptureBackend> backend, std::shared_ptr<rtc::VideoTrackSource> source,
                               CaptureOutputs outputs)
    : backend_(std::move(backend)), source_(std::move(source)), outputs_(std::move(outputs)), loop_(Loop::current()) {}

WindowCapturer::~WindowCapturer() {
  if (stream_) stream_->stop([] {});
  // The last owner may be a stream's completion on its capture thread;
  // timers belong to the loop and are dropped there.
  if (Loop::currentOrNull() != &loop_ && (standbyTimer_.isActive() || firstFrameTimer_.isActive())) {
    auto* timers = new std::pair<Timer, Timer>(std::move(standbyTimer_), std::move(firstFrameTimer_));
    loop_.post([timers] { delete timers; });
  }
}

void WindowCapturer::post(std::function<void()> task) { loop_.post(std::move(task)); }

Value WindowCapturer::captureStatus() const {
  std::lock_guard lock(mutex_);
  return ValueMap{{"schemaVersion", 1},
                  {"generation", static_cast<long long>(generation_)},
                  {"state", state_.value_or(kIdle)},
                  {"sourceId", optionalText(sourceId_)},
                  {"failureReason", optionalText(failureReason_)}};
}

// Supersedes whatever is under way: callbacks of earlier operations compare their generation with
// the new one and give up. The old stream stays in stream_ for the caller to take and stop, but
// its frames are refused from here on because firstFrameEligible_ is false.
std::uint64_t WindowCapturer::beginOperation(bool stopped) {
  // Waits for a frame that is just being pushed, so none of the old stream's follows once this
  // returns. Where both locks are held, deliveryMutex_ is taken before mutex_; the reverse order
  // could deadlock.
  std::lock_guard delivery(deliveryMutex_);
  std::lock_guard lock(mutex_);
  ++generation_;
  stopped_ = stopped;
  state_ = kIdle;
  sourceId_.reset();
  failureReason_.reset();
  lastFrameMetadata_.reset();
  firstFrameEligible_ = false;
  deliveredFirstFrame_ = false;
  return generation_;
}

bool WindowCapturer::isCurrentOperation(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return generation == generation_;
}

// After this the stream's late frames and its own end no longer match stream_ and are ignored. The
// caller has to stop what it gets.
std::shared_ptr<CaptureStream> WindowCapturer::takeStream() {
  std::lock_guard delivery(deliveryMutex_);
  std::lock_guard lock(mutex_);
  return std::exchange(stream_, nullptr);
}

// Ends the given generation with a reason for the status map. It does nothing when that generation
// is superseded or already stopped, so the first reason recorded stays.
void WindowCapturer::failCapture(std::uint64_t generation, const char* reason) {
  std::shared_ptr<CaptureStream> taken;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    if (generation != generation_ || stopped_) return;
    // The first frame does not cancel its timer, which therefore still fires during a healthy
    // stream and must change nothing then.
    if (std::string_view(reason) == kFirstFrameTimeoutReason && deliveredFirstFrame_) return;
    state_ = kFailed;
    failureReason_ = reason;
    firstFrameEligible_ = false;
    // The generation stays the same, so callbacks of the failed operation are turned away by this
    // flag and not by the number.
    stopped_ = true;
    taken = std::exchange(stream_, nullptr);
    windowId_ = 0;
    displayId_ = 0;
  }
  // Takes both locks itself, so it has to follow the block above.
  stopStandbyFrames();
  if (taken) taken->stop([] {});
}

void WindowCapturer::awaitFirstFrame(std::uint64_t generation) {
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_ || stopped_) return;
    // The stream is eligible before it is started, so its first frame may arrive before the
    // start's completion is handled here.
    state_ = deliveredFirstFrame_ ? kStreaming : kAwaitingFirstFrame;
  }
  std::weak_ptr<WindowCapturer> weak = weak_from_this();
  firstFrameTimer_ = Timer::oneShot(kFirstFrameTimeout, [weak, generation] {
    if (auto self = weak.lock()) self->failCapture(generation, kFirstFrameTimeoutReason);
  });
}

void WindowCapturer::startWindow(std::uint32_t windowId, std::int64_t framesPerSecond, Completion completion) {
  switchToSource(windowId, false, framesPerSecond, std::move(completion));
}

void WindowCapturer::switchToWindow(std::uint32_t windowId, std::int64_t framesPerSecond, Completion completion) {
  switchToSource(windowId, false, framesPerSecond, std::move(completion));
}

void WindowCapturer::switchToDisplay(std::uint32_t displayId, std::int64_t framesPerSecond, Completion completion) {
  switchToSource(displayId, true, framesPerSecond, std::move(completion));
}

// Runs an operation in steps: look up the source, stop the previous stream, make and start the new
// one, then finish. Each step after the first is posted to the loop and checks there that the
// operation is still current, since another may have begun in between.
void WindowCapturer::switchToSource(std::uint32_t id, bool display, std::int64_t framesPerSecond,
                                    Completion completion) {
  auto operation = std::make_shared<Operation>();
  operation->id = id;
  operation->display = display;
  operation->framesPerSecond = clampFrameRate(framesPerSecond);
  operation->completion = std::move(completion);
  operation->generation = beginOperation(false);
  {
    std::lock_guard lock(mutex_);
    state_ = kStarting;
    sourceId_ = (display ? "display:" : "window:") + std::to_string(id);
  }
  auto self = shared_from_this();
  // Set before the backend is asked, so that an answer that never comes still ends the operation.
  operation->watchdog =
      loop_.addTimer(loop_.now() + kOperationWatchdog, [self, operation] { self->onWatchdog(operation); });
  stopStandbyFrames();
  // The backend answers on its worker, which must never end up holding the
  // last reference (and so destroy the backend that owns that worker); the
  // watchdog keeps the capturer alive until the operation completes.
  std::weak_ptr<WindowCapturer> weak = self;
  // Lets the worker post without locking the weak pointer, which happens only on the loop. The
  // loop must outlive the pending answer.
  Loop* loop = &loop_;
  backend_->shareableContent([loop, weak, operation](std::optional<ShareableContent> content,
                                                     std::exception_ptr error) {
    loop->post([weak, operation, content = std::move(content), error]() mutable {
      if (auto self = weak.lock()) self->onShareableContent(operation, std::move(content), error);
    });
  });
}

// Completes the operation once; whichever of the watchdog and the callbacks comes second finds it
// completed and returns. For a superseded operation the calls below have no effect on the state,
// as its generation no longer matches.
void WindowCapturer::finish(const std::shared_ptr<Operation>& operation, std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (operation->completed) return;
    operation->completed = true;
  }
  if (operation->watchdog != 0) loop_.cancelTimer(std::exchange(operation->watchdog, 0));
  if (error) {
    failCapture(operation->generation, kOperationFailed);
  } else {
    awaitFirstFrame(operation->generation);
  }
  // Called last, with the state settled and no lock held, so the completion may begin another
  // operation.
  auto completion = std::exchange(operation->completion, nullptr);
  if (completion) completion(error);
}

void WindowCapturer::onWatchdog(const std::shared_ptr<Operation>& operation) {
  // The timer has fired, so finish must not cancel it.
  operation->watchdog = 0;
  bool superseded = false;
  {
    std::lock_guard lock(mutex_);
    if (operation->completed) return;
    superseded = operation->generation != generation_ || stopped_;
  }
  if (superseded) {
    finish(operation, captureError(CaptureError::stopped));
    return;
  }
  // Goes first to record operation-timeout. finish then calls failCapture with the general reason,
  // which is dropped because stopped_ is already set.
  failCapture(operation->generation, kOperationTimeout);
  finish(operation, captureError(CaptureError::timedOut));
}

void WindowCapturer::onShareableContent(const std::shared_ptr<Operation>& operation,
                                        std::optional<ShareableContent> content, std::exception_ptr error) {
  {
    std::lock_guard lock(mutex_);
    if (operation->generation != generation_ || stopped_) {
      // Being superseded outweighs whatever the backend answered, an error included.
      error = captureError(CaptureError::stopped);
    }
  }
  if (error) return finish(operation, error);
  const ShareableSource* found = nullptr;
  if (content) {
    const auto& list = operation->display ? content->displays : content->windows;
    for (const auto& candidate : list) {
      if (candidate.id == operation->id) {
        found = &candidate;
        break;
      }
    }
  }
  if (!found) return finish(operation, captureError(CaptureError::sourceUnavailable));
  // Copied because found points into content, which is gone by the time a previous stream has
  // stopped.
  operation->source = *found;
  const OutputSize size = operation->display ? displayOutputSize(found->width, found->height)
                                             : windowOutputSize(found->width, found->height, kScreenScale);
  operation->configuration = StreamConfiguration{size.width, size.height, operation->framesPerSecond, true};

  auto previous = takeStream();
  if (!previous) return installStream(operation);
  auto self = shared_from_this();
  // The new stream is made only after the old one has released what it holds. The wait leaves room
  // for a pause, a stop or another switch, hence the second check on the loop.
  previous->stop([self, operation] {
    self->post([self, operation] {
      bool goOn = false;
      {
        std::lock_guard lock(self->mutex_);
        goOn = operation->generation == self->generation_ && !self->stopped_;
      }
      if (goOn) {
        self->installStream(operation);
      } else {
        self->finish(operation, captureError(CaptureError::stopped));
      }
    });
  });
}

void WindowCapturer::installStream(const std::shared_ptr<Operation>& operation) {
  {
    std::lock_guard lock(mutex_);
    deliveredFirstFrame_ = false;
  }
  std::shared_ptr<CaptureStream> stream;
  try {
    stream = backend_->makeStream(operation->source, operation->configuration, weak_from_this());
  } catch (...) {
    return finish(operation, std::current_exception());
  }
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    windowId_ = operation->display ? 0 : operation->id;
    displayId_ = operation->display ? operation->id : 0;
    // Published before start, since a frame may come before the start's completion and is dropped
    // unless its stream is the one in stream_.
    stream_ = stream;
    firstFrameEligible_ = true;
  }
  auto self = shared_from_this();
  // The callback holds the stream itself, so onStreamStarted can still stop it after another
  // operation has taken it out of stream_.
  stream->start([self, operation, stream](std::exception_ptr error) {
    self->post([self, operation, stream, error] { self->onStreamStarted(operation, stream, error); });
  });
}

void WindowCapturer::onStreamStarted(const std::shared_ptr<Operation>& operation,
                                     const std::shared_ptr<CaptureStream>& stream, std::exception_ptr error) {
  bool current = false;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    current = operation->generation == generation_ && !stopped_ && stream_ == stream;
    // Emptied here so that failCapture, reached through finish, finds no stream to stop; the
    // branch below stops it.
    if (current && error) {
      stream_.reset();
      windowId_ = 0;
      displayId_ = 0;
    }
  }
  if (!current) {
    // Whoever superseded the operation may have stopped it already; a second stop is allowed.
    stream->stop([] {});
    return finish(operation, captureError(CaptureError::stopped));
  }
  if (error) {
    // A stream that did not start still gives back what it holds.
    stream->stop([] {});
  } else if (operation->display) {
    log("PLD X11 display capture started: fps=" + std::to_string(operation->framesPerSecond));
  } else {
    log("PLD X11 window capture started: windowID=" + std::to_string(operation->id) +
                 " fps=" + std::to_string(operation->framesPerSecond));
  }
  finish(operation, error);
}

// Stops the stream and then puts the standby frames on the track in its place. The completion runs
// on the loop in either case, also when a later operation has superseded the pause.
void WindowCapturer::pause(std::function<void()> completion) {
  const auto generation = beginOperation(true);
  stopStandbyFrames();
  std::shared_ptr<CaptureStream> stream;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    stream = std::exchange(stream_, nullptr);
    windowId_ = 0;
    displayId_ = 0;
  }
  auto self = shared_from_this();
  auto resume = [self, generation, completion = std::move(completion)] {
    bool current = false;
    {
      std::lock_guard delivery(self->deliveryMutex_);
      std::lock_guard lock(self->mutex_);
      // If a switch began while the stream was stopping, stopped_ and the standby frames are that
      // operation's concern.
      current = generation == self->generation_;
      if (current) self->stopped_ = false;
    }
    // Has to follow the clearing of stopped_, as deliverStandbyFrame pushes nothing while it is
    // set.
    if (current) self->startStandbyFrames();
    completion();
  };
  if (!stream) return post(std::move(resume));
  stream->stop([self, resume = std::move(resume)]() mutable {
    self->log("PLD X11 window capture paused");
    self->post(std::move(resume));
  });
}

// Ends capture without standby frames. An operation still under way is not completed here but by
// its own callback or watchdog, with the stopped error.
void WindowCapturer::stop(std::function<void()> completion) {
  beginOperation(true);
  stopStandbyFrames();
  std::shared_ptr<CaptureStream> stream;
  std::uint32_t windowId = 0;
  {
    std::lock_guard delivery(deliveryMutex_);
    std::lock_guard lock(mutex_);
    stream = std::exchange(stream_, nullptr);
    windowId = std::exchange(windowId_, 0);
    displayId_ = 0;
  }
  firstFrameTimer_.cancel();
  // Without a stream the completion runs inside this call, otherwise on the thread where the
  // stream reports its stop; it is not posted to the loop.
  if (!stream) return completion();
  auto self = shared_from_this();
  stream->stop([self, windowId, completion = std::move(completion)] {
    self->log("PLD X11 window capture stopped: windowID=" + std::to_string(windowId));
    completion();
  });
}

void WindowCapturer::streamDidStop(const CaptureStream& stream) {
  // May be called while the last owner lets go; shared_from_this would throw then, a failed lock
  // just returns.
  auto self = weak_from_this().lock();
  if (!self) return;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    // A stream stopped on purpose has been taken out of stream_ beforehand, so only an unexpected
    // end gets past this.
    if (stopped_ || stream_.get() != &stream) return;
    generation = generation_;
  }
  // Serves only for comparison and is never dereferenced, because the stream may be gone when the
  // task runs.
  const CaptureStream* which = &stream;
  // Posted because failCapture may cancel the standby timer, which belongs to the loop.
  post([self, generation, which] {
    {
      std::lock_guard lock(self->mutex_);
      if (generation != self->generation_ || self->stream_.get() != which) return;
    }
    self->failCapture(generation, kStreamStopped);
    self->log("PLD X11 selected capture stopped unexpectedly");
  });
}

}  // namespace orvane::native::capture
