/*
 * Answers content queries and makes streams under a test's control: each query or stream start can
 * succeed at once, fail, or be parked until a release method runs its completion. The backend
 * hands its settings to a stream when it makes it, but the stop hold is one shared flag that
 * existing streams see change too. Frames and the end of a stream reach the output through a weak
 * pointer, so nothing happens once that output is gone.
 */
#include "native/capture/fake/fake_capture_backend.h"

#include <algorithm>

namespace orvane::native::capture {

FakeCaptureStream::FakeCaptureStream(ShareableSource source, StreamConfiguration configuration,
                                     std::weak_ptr<CaptureStreamOutput> output, bool holdStart,
                                     std::shared_ptr<const bool> holdStop, std::exception_ptr startError)
    : source_(source),
      configuration_(configuration),
      output_(std::move(output)),
      holdStart_(holdStart),
      holdStop_(std::move(holdStop)),
      startError_(std::move(startError)) {}

void FakeCaptureStream::start(StartCompletion done) {
  if (holdStart_) {
    heldStart_ = std::move(done);
    return;
  }
  // A start that fails still completes, with the error, but leaves started_ false.
  started_ = !startError_;
  done(startError_);
}

bool FakeCaptureStream::releaseStart() {
  if (!heldStart_) return false;
  started_ = !startError_;
  // The slot is emptied before the completion runs, so a second release finds nothing held and
  // returns false.
  std::exchange(heldStart_, nullptr)(startError_);
  return true;
}

void FakeCaptureStream::stop(StopCompletion done) {
  // Read at each stop, not at construction, so a test can turn the hold on after the stream was
  // made.
  if (*holdStop_) {
    heldStops_.push_back(std::move(done));
    return;
  }
  stopped_ = true;
  done();
}

bool FakeCaptureStream::releaseStop() {
  if (heldStops_.empty()) return false;
  stopped_ = true;
  // The list is taken out first, so a completion that calls stop() again cannot alter the vector
  // being looped over.
  auto stops = std::exchange(heldStops_, {});
  for (auto& done : stops) done();
  return true;
}

void FakeCaptureStream::emitFrame(std::uint8_t luma, bool complete, std::optional<FrameInformation> information) {
  auto output = output_.lock();
  if (!output) return;
  CapturedFrame captured;
  captured.frame = rtc::makeBlackFrame(rtc::PixelFormat::i420, configuration_.width, configuration_.height, 0);
  auto bytes = std::make_shared<Bytes>(*captured.frame.data);
  // Only the first width * height bytes, the luma plane, are changed; chroma keeps the neutral
  // values of the black frame, which gives grey.
  std::fill(bytes->begin(), bytes->begin() + configuration_.width * configuration_.height, luma);
  captured.frame.data = std::move(bytes);
  captured.complete = complete;
  captured.information = information.value_or(FrameInformation{0.0, 0.0, static_cast<double>(configuration_.width),
                                                                static_cast<double>(configuration_.height), 1.0, 1.0});
  // Counted from one: the first frame is at 33,333,333 ns, the third at 99,999,999 ns, about 30
  // frames a second.
  captured.presentationNs = ++frames_ * 33'333'333;
  output->streamDidOutputFrame(*this, captured);
}

void FakeCaptureStream::endByItself() {
  if (auto output = output_.lock()) output->streamDidStop(*this);
}

bool FakeCaptureBackend::releaseContent() {
  if (heldContent_.empty()) return false;
  auto done = std::move(heldContent_.front());
  heldContent_.pop_front();
  // Answers one query, the oldest, with the content as it is now rather than as it was when asked.
  done(content, nullptr);
  return true;
}

void FakeCaptureBackend::shareableContent(ContentCompletion done) {
  ++contentQueries_;
  // Checked before the hold, so a set error is answered at once even while content is held, and
  // the exchange clears it for the next query.
  if (contentError_) {
    done(std::nullopt, std::exchange(contentError_, nullptr));
    return;
  }
  if (holdContent_) {
    heldContent_.push_back(std::move(done));
    return;
  }
  done(content, nullptr);
}

std::shared_ptr<CaptureStream> FakeCaptureBackend::makeStream(const ShareableSource& source,
                                                              const StreamConfiguration& configuration,
                                                              std::weak_ptr<CaptureStreamOutput> output) {
  // The error stays set, so later calls throw too until it is replaced by a null one.
  if (makeError_) std::rethrow_exception(makeError_);
  auto stream =
      std::make_shared<FakeCaptureStream>(source, configuration, std::move(output), holdStart_, holdStop_, startError_);
  streams_.push_back(stream);
  return stream;
}

}  // namespace orvane::native::capture
